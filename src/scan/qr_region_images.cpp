#include "scan/qr_region_images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvel {

namespace {

// Upright images larger than this a side are not made: the largest code with its margins is 194
// modules, 1024 px at the 5 px a module readers need least.
constexpr int kMaxUprightSide = 1024;
// A footprint of more frame pixels than this a side is averaged over this many samples a side.
constexpr int kMaxSamples = 4;

std::size_t at(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

double length(double x, double y) { return std::hypot(x, y); }

// The frame's grey at a point between pixel centres (pixel (x, y) spans [x, x + 1)), bilinear;
// points outside take the nearest edge pixel.
double grey_at(std::span<const std::uint8_t> pixels, int width, int height, double x, double y) {
  const double fx = std::clamp(x - 0.5, 0.0, width - 1.0);
  const double fy = std::clamp(y - 0.5, 0.0, height - 1.0);
  const int x0 = std::min(static_cast<int>(fx), width - 1);
  const int y0 = std::min(static_cast<int>(fy), height - 1);
  const int x1 = std::min(x0 + 1, width - 1);
  const int y1 = std::min(y0 + 1, height - 1);
  const double ax = fx - x0;
  const double ay = fy - y0;
  const double top = pixels[at(x0, y0, width)] * (1 - ax) + pixels[at(x1, y0, width)] * ax;
  const double bottom = pixels[at(x0, y1, width)] * (1 - ax) + pixels[at(x1, y1, width)] * ax;
  return top * (1 - ay) + bottom * ay;
}

}  // namespace

PixelBox code_box(const QrRegion& region, int width, int height) {
  const FramePoint corner = region.corner.centre;
  const FramePoint fourth{region.right.centre.x + region.below.centre.x - corner.x,
                          region.right.centre.y + region.below.centre.y - corner.y};
  double left = corner.x;
  double right = left;
  double top = corner.y;
  double bottom = top;
  for (const FramePoint& p : {region.right.centre, region.below.centre, fourth}) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  // In perspective the fourth corner is off by a part of the code's size.
  const double side = std::max(right - left, bottom - top);
  const double margin = kUprightMarginModules * region.module + 0.05 * side;
  PixelBox box;
  box.left = std::clamp(static_cast<int>(std::floor(left - margin)), 0, width);
  box.top = std::clamp(static_cast<int>(std::floor(top - margin)), 0, height);
  const int box_right = std::clamp(static_cast<int>(std::ceil(right + margin)), 0, width);
  const int box_bottom = std::clamp(static_cast<int>(std::ceil(bottom + margin)), 0, height);
  box.width = box_right - box.left;
  box.height = box_bottom - box.top;
  return box;
}

GreyPicture crop_code(std::span<const std::uint8_t> pixels, int width, int height,
                      const QrRegion& region, int reduce) {
  const PixelBox box = code_box(region, width, height);
  reduce = std::max(reduce, 1);
  GreyPicture out{box.width / reduce, box.height / reduce, {}};
  if (out.width == 0 || out.height == 0) return {};
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const int block = reduce * reduce;
  std::vector<int> sums(static_cast<std::size_t>(out.width));
  for (int y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < reduce; ++dy) {
      const std::uint8_t* row = pixels.data() + at(box.left, box.top + y * reduce + dy, width);
      for (int x = 0; x < out.width; ++x) {
        for (int dx = 0; dx < reduce; ++dx) sums[x] += row[x * reduce + dx];
      }
    }
    std::uint8_t* target = out.pixels.data() + at(0, y, out.width);
    for (int x = 0; x < out.width; ++x) {
      target[x] = static_cast<std::uint8_t>((sums[x] + block / 2) / block);
    }
  }
  return out;
}

GreyPicture upright_code(std::span<const std::uint8_t> pixels, int width, int height,
                         const QrRegion& region, double pitch) {
  const FramePoint c = region.corner.centre;
  const FramePoint r = region.right.centre;
  const FramePoint b = region.below.centre;
  const double across = length(r.x - c.x, r.y - c.y) / region.module;
  const double down = length(b.x - c.x, b.y - c.y) / region.module;
  const double out_width = std::round((across + 2 * kUprightMarginModules) * pitch);
  const double out_height = std::round((down + 2 * kUprightMarginModules) * pitch);
  if (!(pitch > 0) || !(out_width >= 1 && out_height >= 1) || out_width > kMaxUprightSide ||
      out_height > kMaxUprightSide) {
    return {};
  }
  // The code's plane seen in perspective: a pattern's size on screen falls as its distance from
  // the camera grows, so 1 / size is the depth, which is affine across the plane, and so is the
  // screen point times its depth. From the three finders: point (u, v) of the plane, in units of
  // the corner's distance to `right` and to `below`, lands at n(u, v) / w(u, v).
  const double wc = 1 / region.corner.size;
  const double wr = 1 / region.right.size;
  const double wb = 1 / region.below.size;
  const FramePoint n0{c.x * wc, c.y * wc};
  const FramePoint nu{r.x * wr - n0.x, r.y * wr - n0.y};
  const FramePoint nv{b.x * wb - n0.x, b.y * wb - n0.y};
  const auto screen = [&](double u, double v, double& x, double& y) {
    const double w = wc + u * (wr - wc) + v * (wb - wc);
    x = (n0.x + u * nu.x + v * nv.x) / w;
    y = (n0.y + u * nu.y + v * nv.y) / w;
  };
  GreyPicture out{static_cast<int>(out_width), static_cast<int>(out_height), {}};
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // A footprint wider than a frame pixel is averaged over samples about a pixel apart.
  const double footprint = region.module / pitch;
  const int samples = std::clamp(static_cast<int>(std::ceil(footprint - 0.25)), 1, kMaxSamples);
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      double sum = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double u = ((ox + (sx + 0.5) / samples) / pitch - kUprightMarginModules) / across;
          const double v = ((oy + (sy + 0.5) / samples) / pitch - kUprightMarginModules) / down;
          double x = 0;
          double y = 0;
          screen(u, v, x, y);
          sum += grey_at(pixels, width, height, x, y);
        }
      }
      out.pixels[at(ox, oy, out.width)] =
          static_cast<std::uint8_t>(std::lround(sum / (samples * samples)));
    }
  }
  return out;
}

}  // namespace quorvel
