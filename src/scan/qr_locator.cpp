#include "scan/qr_locator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

namespace quorvel {

namespace {

// Rows are thresholded against the mean of a window this fraction of the frame's width wide: wide
// enough to hold a finder pattern of large modules and its quiet zone, narrow enough that a
// lighting gradient or a dim code does not move the threshold past the code's greys.
constexpr int kWindowFraction = 16;
// In a small image the window is still wide enough for a finder pattern of modules of 4 px.
constexpr int kMinHalfWindow = 16;
// A row's running sums stay within int up to this width (255 × 2^22 < 2^31).
constexpr int kMaxWidth = 1 << 22;
// Grey levels around a row's threshold that do not end a run.
constexpr int kHysteresis = 6;
// More patterns than a frame of one code shows means a busy scene; the first ones are kept.
constexpr std::size_t kMaxPatterns = 64;
// The patterns tried as corners, the most often crossed first: 12 give 220 triples.
constexpr std::size_t kMaxCornerCandidates = 12;

struct Image {
  std::span<const std::uint8_t> pixels;
  int width;
  int height;

  int at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Five run lengths dark, light, dark, light, dark, and where the middle one's centre lies.
struct Cross {
  std::array<int, 5> runs{};
  double centre = 0;  // along the line scanned

  int total() const { return runs[0] + runs[1] + runs[2] + runs[3] + runs[4]; }
};

// Runs of a finder pattern measure 1:1:3:1:1. Blur and perspective move the edges, so each outer
// run may be off by most of a module; the middle one must stay at least 1.5 times the light ones,
// or the alignment patterns of large codes (1:1:1:1:1) would pass too.
bool finder_ratio(const Cross& cross) {
  const int total = cross.total();
  if (total < 7) return false;
  const double module = total / 7.0;
  const double slack = 0.7 * module;
  for (const int i : {0, 1, 3, 4}) {
    if (std::abs(cross.runs[i] - module) >= slack) return false;
  }
  const int middle = cross.runs[2];
  return 2 * middle >= 3 * std::max(cross.runs[1], cross.runs[3]) &&
         middle < 3 * module + 3 * slack;
}

// The finder pattern's runs along a line through (x, y), which must be dark, in steps of
// (dx, dy), a pixel darker than `threshold` being dark; none when a run reaches the frame's edge
// or the runs together exceed `max_total`.
std::optional<Cross> cross_at(const Image& image, int x, int y, int dx, int dy, int threshold,
                              int max_total) {
  if (image.at(x, y) >= threshold) return std::nullopt;
  // From the centre outwards on each side: the rest of the middle run, the light run, the dark.
  std::array<int, 3> before{};
  std::array<int, 3> after{};
  for (const int sign : {-1, 1}) {
    std::array<int, 3>& counts = sign < 0 ? before : after;
    int px = x + sign * dx;
    int py = y + sign * dy;
    std::size_t run = 0;
    int length = 0;
    while (run < 3) {
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) return std::nullopt;
      const bool dark = image.at(px, py) < threshold;
      const bool run_is_dark = run != 1;
      if (dark != run_is_dark) {
        ++run;
        continue;  // the same pixel starts the next run
      }
      ++counts[run];
      if (++length > max_total) return std::nullopt;
      px += sign * dx;
      py += sign * dy;
    }
  }
  Cross cross;
  cross.runs = {before[2], before[1], before[0] + 1 + after[0], after[1], after[2]};
  cross.centre = (after[0] - before[0]) / 2.0;
  return cross;
}

// A pattern whose middle run crosses row y around x, confirmed along its column and re-centred
// along its row; none when either line does not measure 1:1:3:1:1 at a like size.
std::optional<FinderPattern> confirm(const Image& image, double x, int y, int row_total,
                                     int threshold) {
  const int column = static_cast<int>(std::lround(x));
  // A code tilted or turned shows its pattern at other sizes along the row and the column.
  const int max_total = 2 * row_total + 4;
  const std::optional<Cross> vertical = cross_at(image, column, y, 0, 1, threshold, max_total);
  if (!vertical || !finder_ratio(*vertical) || 2 * vertical->total() < row_total) {
    return std::nullopt;
  }
  const int centre_y = y + static_cast<int>(std::lround(vertical->centre));
  const std::optional<Cross> horizontal =
      cross_at(image, column, centre_y, 1, 0, threshold, max_total);
  if (!horizontal || !finder_ratio(*horizontal)) return std::nullopt;
  // Data modules make 1:1:3:1:1 along a row and a column now and then, rarely along a diagonal too.
  const int centre_x = column + static_cast<int>(std::lround(horizontal->centre));
  const std::optional<Cross> diagonal =
      cross_at(image, centre_x, centre_y, 1, 1, threshold, 2 * max_total);
  if (!diagonal || !finder_ratio(*diagonal)) return std::nullopt;
  FinderPattern pattern;
  pattern.centre = {column + horizontal->centre + 0.5, y + vertical->centre + 0.5};
  // A turned code crosses the row and the column slantwise, and the diagonal straight at 45°: the
  // shortest of the three is nearest the pitch.
  const double shortest =
      std::min({static_cast<double>(horizontal->total()), static_cast<double>(vertical->total()),
                diagonal->total() * std::numbers::sqrt2});
  pattern.module = shortest / 7;
  pattern.size = std::sqrt(static_cast<double>(horizontal->total()) * vertical->total()) / 7;
  pattern.hits = 1;
  return pattern;
}

// Adds the pattern, or counts it again when a row above already found it.
void add_pattern(std::vector<FinderPattern>& patterns, const FinderPattern& found) {
  for (FinderPattern& known : patterns) {
    const double distance =
        std::hypot(known.centre.x - found.centre.x, known.centre.y - found.centre.y);
    const bool like_size = found.module < 2 * known.module && known.module < 2 * found.module;
    if (like_size && distance < 2 * std::max(known.module, 1.0)) {
      const double weight = known.hits;
      known.centre.x = (known.centre.x * weight + found.centre.x) / (weight + 1);
      known.centre.y = (known.centre.y * weight + found.centre.y) / (weight + 1);
      known.module = (known.module * weight + found.module) / (weight + 1);
      known.size = (known.size * weight + found.size) / (weight + 1);
      ++known.hits;
      return;
    }
  }
  if (patterns.size() < kMaxPatterns) patterns.push_back(found);
}

// Buffers a scan reuses from row to row.
struct RowBuffers {
  std::vector<int> sums;    // sums[x]: the row's pixels before x
  std::vector<int> starts;  // where each run starts, then the row's end
};

// The patterns whose middle run row y crosses, each thresholded against its window's mean.
void scan_row(const Image& image, int y, RowBuffers& buffers,
              std::vector<FinderPattern>& patterns) {
  const std::uint8_t* row =
      image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
  std::vector<int>& sums = buffers.sums;
  sums[0] = 0;
  for (int x = 0; x < image.width; ++x) sums[x + 1] = sums[x] + row[x];
  const int half_window = std::max(kMinHalfWindow, image.width / kWindowFraction / 2);
  const auto threshold = [&](int x) {
    const int left = std::max(0, x - half_window);
    const int right = std::min(image.width, x + half_window + 1);
    return (sums[right] - sums[left]) / (right - left);
  };
  // The row as runs: where each starts, the first one dark or light as the first pixel. A pixel
  // within kHysteresis of the threshold keeps the run it is in, so sensor noise on a plain surface
  // does not split it into runs of a pixel or two. Compared as sums over the window, without a
  // division per pixel.
  std::vector<int>& starts = buffers.starts;
  starts.clear();
  const bool first_dark = row[0] < threshold(0);
  bool dark = first_dark;
  starts.push_back(0);
  for (int x = 1; x < image.width; ++x) {
    const int left = std::max(0, x - half_window);
    const int right = std::min(image.width, x + half_window + 1);
    const int count = right - left;
    const int window_sum = sums[right] - sums[left];
    const int pixel_sum = row[x] * count;
    const bool pixel_dark = dark ? pixel_sum < window_sum + kHysteresis * count
                                 : pixel_sum < window_sum - kHysteresis * count;
    if (pixel_dark != dark) {
      starts.push_back(x);
      dark = pixel_dark;
    }
  }
  starts.push_back(image.width);
  // Five runs beginning with a dark one: dark runs are every other, from the first dark.
  const std::size_t run_count = starts.size() - 1;
  for (std::size_t first = first_dark ? 0 : 1; first + 5 <= run_count; first += 2) {
    Cross cross;
    for (std::size_t i = 0; i < 5; ++i) cross.runs[i] = starts[first + i + 1] - starts[first + i];
    if (!finder_ratio(cross)) continue;
    const double middle = (starts[first + 2] + starts[first + 3]) / 2.0;
    const int column = static_cast<int>(middle);
    if (const auto pattern = confirm(image, middle, y, cross.total(), threshold(column))) {
      add_pattern(patterns, *pattern);
    }
  }
}

// How far the three are from a code's corners (0: a perfect square of like patterns), or none
// when they cannot be: `corner` the right-angled one.
std::optional<double> corner_misfit(const FinderPattern& corner, const FinderPattern& a,
                                    const FinderPattern& b) {
  const double module = (corner.module + a.module + b.module) / 3;
  const double largest = std::max({corner.module, a.module, b.module});
  const double smallest = std::min({corner.module, a.module, b.module});
  if (largest > 1.5 * smallest) return std::nullopt;
  const double ax = a.centre.x - corner.centre.x;
  const double ay = a.centre.y - corner.centre.y;
  const double bx = b.centre.x - corner.centre.x;
  const double by = b.centre.y - corner.centre.y;
  const double length_a = std::hypot(ax, ay);
  const double length_b = std::hypot(bx, by);
  // Finder centres are 14 modules apart in the smallest code, 170 in the largest.
  const double shorter = std::min(length_a, length_b);
  const double longer = std::max(length_a, length_b);
  if (shorter < 10 * module || longer > 200 * module || longer > 1.5 * shorter) {
    return std::nullopt;
  }
  const double cosine = (ax * bx + ay * by) / (length_a * length_b);
  if (std::abs(cosine) > 0.4) return std::nullopt;
  return std::abs(cosine) + (longer / shorter - 1);
}

}  // namespace

std::vector<FinderPattern> find_finder_patterns(std::span<const std::uint8_t> pixels, int width,
                                                int height, int row_step) {
  std::vector<FinderPattern> patterns;
  if (width <= 0 || height <= 0 || row_step <= 0 || width > kMaxWidth ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return patterns;
  }
  const Image image{pixels, width, height};
  RowBuffers buffers;
  buffers.sums.resize(static_cast<std::size_t>(width) + 1);
  for (int y = row_step / 2; y < height; y += row_step) scan_row(image, y, buffers, patterns);
  return patterns;
}

std::optional<QrRegion> choose_qr_region(std::span<const FinderPattern> patterns) {
  std::vector<FinderPattern> candidates(patterns.begin(), patterns.end());
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.hits > b.hits; });
  if (candidates.size() > kMaxCornerCandidates) candidates.resize(kMaxCornerCandidates);
  std::optional<QrRegion> best;
  double best_misfit = 0;
  const std::size_t n = candidates.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = j + 1; k < n; ++k) {
        if (j == i || k == i) continue;
        const FinderPattern& corner = candidates[i];
        const std::optional<double> misfit = corner_misfit(corner, candidates[j], candidates[k]);
        if (!misfit || (best && *misfit >= best_misfit)) continue;
        // As printed, turning from `right` to `below` about the corner is clockwise on screen
        // (y grows downwards); a mirrored code is not one a reader decodes.
        const FinderPattern* right = &candidates[j];
        const FinderPattern* below = &candidates[k];
        const double turn =
            (right->centre.x - corner.centre.x) * (below->centre.y - corner.centre.y) -
            (right->centre.y - corner.centre.y) * (below->centre.x - corner.centre.x);
        if (turn < 0) std::swap(right, below);
        best =
            QrRegion{corner, *right, *below, (corner.module + right->module + below->module) / 3};
        best_misfit = *misfit;
      }
    }
  }
  return best;
}

std::optional<QrRegion> locate_qr(std::span<const std::uint8_t> pixels, int width, int height) {
  // Every second row: a finder pattern's middle run is 3 modules tall, at least 6 px for the
  // modules of 2 px readers still read, so two rows or more cross it.
  const std::vector<FinderPattern> patterns = find_finder_patterns(pixels, width, height, 2);
  return choose_qr_region(patterns);
}

}  // namespace quorvel
