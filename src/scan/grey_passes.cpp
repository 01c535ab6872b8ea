/*
 * Makes a halved or a sharpened copy of a grey picture in integer arithmetic, leaving the source
 * untouched. Both passes walk row pointers without checking bounds, so the span must hold at least
 * width × height bytes.
 */
#include "scan/grey_passes.h"

#include <algorithm>
#include <cstddef>

namespace quorvel {

namespace {

std::size_t at(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

}  // namespace

GreyPicture half_resolution(std::span<const std::uint8_t> pixels, int width, int height) {
  // Integer division drops the odd edge: 5 × 3 becomes 2 × 1.
  GreyPicture half{width / 2, height / 2, {}};
  half.pixels.resize(static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height));
  for (int y = 0; y < half.height; ++y) {
    const std::uint8_t* top = pixels.data() + at(0, 2 * y, width);
    const std::uint8_t* bottom = top + width;
    std::uint8_t* out = half.pixels.data() + at(0, y, half.width);
    for (int x = 0; x < half.width; ++x) {
      const int sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
      // Adding 2 rounds to nearest: a sum of 10 gives 3.
      out[x] = static_cast<std::uint8_t>((sum + 2) / 4);
    }
  }
  return half;
}

GreyPicture unsharp_mask(std::span<const std::uint8_t> pixels, int width, int height, int amount) {
  // Starting from a copy fills the borders; a picture under 3 pixels wide or high returns
  // unchanged.
  GreyPicture out{width, height, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
  for (int y = 1; y + 1 < height; ++y) {
    const std::uint8_t* above = pixels.data() + at(0, y - 1, width);
    const std::uint8_t* row = above + width;
    const std::uint8_t* below = row + width;
    std::uint8_t* target = out.pixels.data() + at(0, y, width);
    for (int x = 1; x + 1 < width; ++x) {
      const int sum = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x] + row[x + 1] +
                      below[x - 1] + below[x] + below[x + 1];
      // Multiplying before dividing keeps precision: 100 among eight 90s with amount 2 gives 100 +
      // 160 / 9 = 117.
      const int sharpened = row[x] + amount * (9 * row[x] - sum) / 9;
      target[x] = static_cast<std::uint8_t>(std::clamp(sharpened, 0, 255));
    }
  }
  return out;
}

}  // namespace quorvel
