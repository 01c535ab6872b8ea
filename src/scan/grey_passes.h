// Cheap transforms of a grey frame that let a QR reader see more: half the resolution (large
// modules become the size readers like best, for a quarter of the work) and an unsharp mask.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

struct GreyPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height, row by row
};

// Each output pixel the mean of a 2 × 2 block; an odd last row or column is dropped.
GreyPicture half_resolution(std::span<const std::uint8_t> pixels, int width, int height);

// pixel + amount × (pixel − mean of its 3 × 3 neighbourhood), clamped; borders copied.
GreyPicture unsharp_mask(std::span<const std::uint8_t> pixels, int width, int height, int amount);

}  // namespace quorvel
