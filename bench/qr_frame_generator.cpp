/*
 * Builds each frame as floating-point grey levels and rounds to bytes near the end. make_frame
 * encodes the payload into a grid of modules, paints a random scene, lays the code over it by
 * mapping screen samples back onto the paper, then applies light falloff, blur, noise and JPEG in
 * that order. One engine seeded from the request feeds the scene, the position and the noise in
 * turn, so adding, dropping or reordering a draw changes everything after it. code_box gives the
 * tilted and rotated extent that fits, make_frame and draw_code share, which keeps the size check
 * and the drawing in agreement.
 */
#include "qr_frame_generator.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <qrcodegen/qrcodegen.hpp>
#include <random>

namespace quorvel::frames {

namespace {

// Light modules on each side of the symbol, counted in its printed size and subtracted again when
// draw_code looks up a module.
constexpr int kQuietModules = 4;

// Uniform and Gaussian draws from the generator's raw output only: the standard distributions
// may differ between standard libraries, the engine does not.
double uniform(std::mt19937& random) { return (random() >> 8) * (1.0 / 16777216.0); }

// Box-Muller transform, two engine draws per value. uniform can return exactly 0, whose logarithm
// is infinite, hence the floor of 1e-12. The draws are separate statements because the evaluation
// order inside one expression would be up to the compiler.
double gaussian(std::mt19937& random) {
  const double u1 = std::max(uniform(random), 1e-12);
  const double u2 = uniform(random);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// A JSON text of exactly `size` bytes with non-ASCII text in it, as an introduction would carry.
std::string json_payload(std::size_t size, const std::string& seat) {
  std::string text =
      R"({"introduction":{"schema":"quorvel-introduction-v1","introduction_id":")"
      "intro-4f1c2a9e0b7d4e55a1c39b2d7e6f8a10"
      R"(","from_seat_id":")" +
      seat +
      R"(","site":"Haustür Süd – Eingang 3, 東京都 ☎","purpose":"establish-contact",)"
      R"("issued_at_unix":1765850000,"expires_at_unix":1765850600},"signature_b64":")";
  const std::string tail = R"("})";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Seeded by the size, so a given size gets the same filler on each run. The size counts bytes,
  // not characters, and must exceed the fixed text, which is never shortened.
  std::mt19937 random(static_cast<unsigned>(size));
  while (text.size() + tail.size() < size) text += alphabet[random() % alphabet.size()];
  return text + tail;
}

struct Symbol {
  int size = 0;
  std::vector<std::uint8_t> dark;  // size × size
};

Symbol encode(const CodeSpec& code) {
  using qrcodegen::QrCode;
  // Any letter other than L, Q or H gives level M.
  const QrCode::Ecc ecc = code.level == 'L'   ? QrCode::Ecc::LOW
                          : code.level == 'Q' ? QrCode::Ecc::QUARTILE
                          : code.level == 'H' ? QrCode::Ecc::HIGH
                                              : QrCode::Ecc::MEDIUM;
  const std::vector<std::uint8_t> bytes(code.payload.begin(), code.payload.end());
  // Equal minimum and maximum pin the version, -1 lets the library pick the mask, and false stops
  // it from raising the error correction level when there is room. A payload too long for the
  // version throws, which make_frame catches.
  const QrCode qr = QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, ecc,
                                           code.version, code.version, -1, false);
  Symbol symbol;
  symbol.size = qr.getSize();
  symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
  for (int y = 0; y < symbol.size; ++y) {
    for (int x = 0; x < symbol.size; ++x) symbol.dark[y * symbol.size + x] = qr.getModule(x, y);
  }
  return symbol;
}

// Where a point of the code's plane (centred, in pixels) lands on the screen, relative to the
// code's centre: turned in the plane, then tilted about the vertical axis in perspective.
struct Pose {
  // Viewing distance in pixels, 2.5 times the printed side. Points on the code lie at most about
  // 0.71 sides from its centre, so the depth in to_screen stays positive.
  double cos_rotation, sin_rotation, cos_tilt, sin_tilt, distance;

  // Points turned away from the viewer shrink. At a tilt of 20 degrees, the edge at +0.5 side has
  // depth 2.67 sides and lands at 0.44 side, while the edge at -0.5 has depth 2.33 and lands at
  // -0.50.
  void to_screen(double u, double v, double& x, double& y) const {
    const double ur = u * cos_rotation - v * sin_rotation;
    const double vr = u * sin_rotation + v * cos_rotation;
    const double depth = distance + ur * sin_tilt;
    x = distance * ur * cos_tilt / depth;
    y = distance * vr / depth;
  }
  // Exact inverse of to_screen, and the two must change together. The horizontal equation is
  // solved for ur first, because the depth needed to recover vr depends on it; the rotation is
  // then undone.
  void to_plane(double x, double y, double& u, double& v) const {
    const double ur = x * distance / (distance * cos_tilt - x * sin_tilt);
    const double vr = y * (distance + ur * sin_tilt) / distance;
    u = ur * cos_rotation + vr * sin_rotation;
    v = -ur * sin_rotation + vr * cos_rotation;
  }
};

Pose pose_of(const FrameRequest& request, double side) {
  const double rotation = request.condition->rotation_degrees * std::numbers::pi / 180;
  const double tilt = request.condition->tilt_degrees * std::numbers::pi / 180;
  return {std::cos(rotation), std::sin(rotation), std::cos(tilt), std::sin(tilt), 2.5 * side};
}

// Modules per side without the quiet zone: version 21 gives 101, version 40 gives 177.
int symbol_size(const CodeSpec& code) { return 17 + 4 * code.version; }

// The screen box of the code with its quiet zone, relative to its centre.
void code_box(const FrameRequest& request, double& half_width, double& half_height) {
  const double side = (symbol_size(*request.code) + 2 * kQuietModules) * request.module_pixels;
  const Pose pose = pose_of(request, side);
  half_width = half_height = 0;
  // Perspective keeps straight edges straight, so the four corners bound the whole shape. Taking
  // the largest absolute value makes the box symmetric about the centre, hence a little too wide
  // on the far side of a tilted code.
  for (const double u : {-side / 2, side / 2}) {
    for (const double v : {-side / 2, side / 2}) {
      double x = 0;
      double y = 0;
      pose.to_screen(u, v, x, y);
      half_width = std::max(half_width, std::abs(x));
      half_height = std::max(half_height, std::abs(y));
    }
  }
}

// A room: light falling across the frame and objects of many greys.
void draw_scene(std::vector<float>& image, int width, int height, std::mt19937& random) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image[y * width + x] = 70.0f + 80.0f * x / width + 40.0f * y / height;
  }
  for (int object = 0; object < 60; ++object) {
    // Objects span from a fortieth to just under a fifth of the frame, 32 to 255 pixels at width
    // 1280. Both dimensions must be at least 5, or the modulus would be zero.
    const int w = width / 40 + static_cast<int>(random() % (width / 5 - width / 40));
    const int h = height / 40 + static_cast<int>(random() % (height / 5 - height / 40));
    const int left = static_cast<int>(random() % (width - w));
    const int top = static_cast<int>(random() % (height - h));
    const float grey = 20.0f + static_cast<float>(random() % 216);
    for (int y = top; y < top + h; ++y) std::fill_n(image.begin() + y * width + left, w, grey);
  }
}

// The code, printed on paper, seen by the camera: each pixel the mean of 4 × 4 samples.
void draw_code(std::vector<float>& image, int width, int height, const FrameRequest& request,
               const Symbol& symbol, double centre_x, double centre_y) {
  const Condition& condition = *request.condition;
  const float dark = condition.low_contrast ? 115.0f : 40.0f;
  const float light = condition.low_contrast ? 175.0f : 215.0f;
  const int modules = symbol.size + 2 * kQuietModules;
  const double side = modules * request.module_pixels;
  const Pose pose = pose_of(request, side);
  double half_width = 0;
  double half_height = 0;
  code_box(request, half_width, half_height);
  // The bounds are widened to cover rounding and clipped to the image. Pixels in the box that miss
  // the paper are skipped below.
  const int x0 = std::max(0, static_cast<int>(centre_x - half_width) - 1);
  const int x1 = std::min(width, static_cast<int>(centre_x + half_width) + 2);
  const int y0 = std::max(0, static_cast<int>(centre_y - half_height) - 1);
  const int y1 = std::min(height, static_cast<int>(centre_y + half_height) + 2);
  constexpr int kSamples = 4;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      float sum = 0;
      int inside = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double u = 0;
          double v = 0;
          // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel in each direction. Going from screen
          // to paper leaves no holes, which plotting modules forward could.
          pose.to_plane(x + (sx + 0.5) / kSamples - centre_x, y + (sy + 0.5) / kSamples - centre_y,
                        u, v);
          const double mx = u / request.module_pixels + modules / 2.0;
          const double my = v / request.module_pixels + modules / 2.0;
          // Tested before the casts, which truncate towards zero and would pull -0.5 into module
          // 0.
          if (mx < 0 || my < 0 || mx >= modules || my >= modules) continue;
          ++inside;
          // Negative or too large indices mean the quiet zone, which counts as light: mx 3.9 gives
          // -1, and 4.2 gives the first module.
          const int cx = static_cast<int>(mx) - kQuietModules;
          const int cy = static_cast<int>(my) - kQuietModules;
          const bool is_dark = cx >= 0 && cy >= 0 && cx < symbol.size && cy < symbol.size &&
                               symbol.dark[cy * symbol.size + cx];
          sum += is_dark ? dark : light;
        }
      }
      if (inside == 0) continue;
      float& pixel = image[y * width + x];
      // Samples off the paper keep the scene's grey, which softens the edge. With 12 light samples
      // of 215 over a scene of 100, the pixel becomes (2580 + 400) / 16 = 186.25.
      pixel =
          (sum + pixel * static_cast<float>(kSamples * kSamples - inside)) / (kSamples * kSamples);
    }
  }
}

// Blurs rows, then columns, which equals a two-dimensional Gaussian at far less cost. Sigma must
// be above zero since it is a divisor; the caller checks that. A sigma of 0.8 gives radius 3 and 7
// weights.
void gaussian_blur(std::vector<float>& image, int width, int height, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float total = 0;
  for (int i = -radius; i <= radius; ++i)
    total += kernel[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  // Weights that sum to 1 keep the overall brightness.
  for (float& k : kernel) k /= total;
  // A separate buffer, as writing in place would feed blurred pixels into their neighbours' sums.
  // Coordinates past the border repeat the edge pixel.
  std::vector<float> pass(image.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] * image[y * width + std::clamp(x + i, 0, width - 1)];
      pass[y * width + x] = sum;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] * pass[std::clamp(y + i, 0, height - 1) * width + x];
      image[y * width + x] = sum;
    }
  }
}

// Rows are packed without padding, so the width is also the pitch. The library allocates the
// compressed buffer, which tjFree releases. If either step fails, the input comes back unchanged.
std::vector<std::uint8_t> jpeg_round_trip(const std::vector<std::uint8_t>& grey, int width,
                                          int height, int quality) {
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> out(grey.size());
  const bool compressed = tjCompress2(compressor, grey.data(), width, width, height, TJPF_GRAY,
                                      &jpeg, &size, TJSAMP_GRAY, quality, 0) == 0;
  tjDestroy(compressor);
  tjhandle decompressor = tjInitDecompress();
  const bool decompressed = compressed && tjDecompress2(decompressor, jpeg, size, out.data(), width,
                                                        width, height, TJPF_GRAY, 0) == 0;
  tjDestroy(decompressor);
  tjFree(jpeg);
  return decompressed ? out : grey;
}

}  // namespace

// Values are positional and follow the field order of Condition, so a field inserted there shifts
// their meaning here.
std::vector<Condition> benchmark_conditions() {
  std::vector<Condition> conditions = {
      {"clean"},
      {"blur 0.8", 0.8},
      {"blur 1.5", 1.5},
      {"noise", 0, 8},
      {"JPEG q60", 0, 0, 60},
      {"tilt 20", 0, 0, 0, 20},
      {"rotation 10", 0, 0, 0, 0, 10},
      {"rotation 45", 0, 0, 0, 0, 45},
      {"rotation 90", 0, 0, 0, 0, 90},
      {"low contrast", 0, 0, 0, 0, 0, true},
      {"gradient", 0, 0, 0, 0, 0, false, true},
      {"blur+noise+JPEG", 0.8, 6, 60},
      {"blur+noise+JPEG+tilt+rot", 0.8, 6, 60, 20, 10},
      {"lowc+grad+blur+noise+JPEG", 0.8, 6, 60, 0, 0, true, true},
  };
  return conditions;
}

// Version 40-L holds at most 2953 bytes in byte mode; one more and make_frame would return an
// empty frame.
std::vector<CodeSpec> benchmark_codes() {
  return {{"700 B 21-M", json_payload(700, "intercom-lobby-7"), 21, 'M'},
          {"2953 B 40-L", json_payload(2953, "intercom-garage-2"), 40, 'L'}};
}

// The 16 pixels leave a margin of 8 on each side and keep the free space in make_frame from going
// negative.
bool fits(const FrameRequest& request) {
  double half_width = 0;
  double half_height = 0;
  code_box(request, half_width, half_height);
  return 2 * half_width + 16 <= request.width && 2 * half_height + 16 <= request.height;
}

Frame make_frame(const FrameRequest& request) {
  Frame frame;
  Symbol symbol;
  try {
    symbol = encode(*request.code);
  } catch (const std::exception&) {
    return frame;
  }
  const int width = request.width;
  const int height = request.height;
  const Condition& condition = *request.condition;
  std::mt19937 random(request.seed);
  std::vector<float> image(static_cast<std::size_t>(width) * height);
  draw_scene(image, width, height, random);
  double half_width = 0;
  double half_height = 0;
  code_box(request, half_width, half_height);
  // The code somewhere in the middle of the free space.
  const double centre_x = width / 2.0 + (uniform(random) - 0.5) * (width - 2 * half_width - 16);
  // Moves the centre by up to half the free space. A 436-pixel code at height 720 leaves 268, so
  // the centre lies between 226 and 494 and the top edge no higher than 8. Both draws happen even
  // when no code is shown, so the noise matches the frame with one.
  const double centre_y = height / 2.0 + (uniform(random) - 0.5) * (height - 2 * half_height - 16);
  if (request.code_shown) draw_code(image, width, height, request, symbol, centre_x, centre_y);
  // The factor falls from 1.1 at the top left to 0.45 at the bottom right, taking paper of 215
  // from about 236 to 97.
  if (condition.lighting_gradient) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        image[y * width + x] *=
            static_cast<float>(1.1 - 0.65 * (0.7 * x / width + 0.3 * y / height));
      }
    }
  }
  if (condition.blur_sigma > 0) gaussian_blur(image, width, height, condition.blur_sigma);
  frame.pixels.resize(image.size());
  // Noise follows the blur, which would otherwise smooth it away. Clamping comes before the cast
  // so that bright or dark extremes do not wrap around.
  for (std::size_t i = 0; i < image.size(); ++i) {
    const double noise = condition.noise_sigma > 0 ? condition.noise_sigma * gaussian(random) : 0;
    frame.pixels[i] =
        static_cast<std::uint8_t>(std::clamp(std::lround(image[i] + noise), 0L, 255L));
  }
  if (condition.jpeg_quality > 0)
    frame.pixels = jpeg_round_trip(frame.pixels, width, height, condition.jpeg_quality);
  frame.width = width;
  frame.height = height;
  if (request.code_shown) frame.payload = request.code->payload;
  char pitch[16];
  // %g drops trailing zeros, giving names such as "blur 0.8 720p 3px 700 B 21-M".
  std::snprintf(pitch, sizeof pitch, "%gpx", request.module_pixels);
  frame.name = condition.name + " " + std::to_string(height) + "p " + pitch + " " +
               (request.code_shown ? request.code->name : "without code");
  return frame;
}

// The requests point into both vectors, which must outlive them and not be resized meanwhile.
std::vector<FrameRequest> benchmark_requests(const std::vector<CodeSpec>& codes,
                                             const std::vector<Condition>& conditions) {
  std::vector<FrameRequest> requests;
  unsigned seed = 1;
  for (const Condition& condition : conditions) {
    for (const int height : {720, 1080}) {
      for (const int pitch : {2, 3, 4, 5, 6}) {
        for (const CodeSpec& code : codes) {
          // The seed advances for requests that do not fit too, so a frame's seed depends only on
          // its place in the grid. Multiplying before dividing gives 1280 and 1920; 16 / 9 alone
          // would be 1.
          const FrameRequest request{height * 16 / 9, height,     static_cast<double>(pitch),
                                     &code,           &condition, seed++};
          if (fits(request)) requests.push_back(request);
        }
      }
    }
  }
  return requests;
}

}  // namespace quorvel::frames
