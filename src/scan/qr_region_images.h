// What a reader is given of a located code (qr_locator.h): the code's part of the frame alone,
// with its quiet zone, at a module pitch the readers read well, or turned upright by the map that
// takes the three finder centres to a square. Far fewer pixels than the frame, so far less for a
// reader to scan. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "scan/grey_passes.h"
#include "scan/qr_locator.h"

namespace quorvel {

// From a finder centre to the image's edge, in modules: 3.5 to the code's edge, 4 of quiet zone
// (readers want some of it) and a module more for what blur spreads.
inline constexpr double kUprightMarginModules = 8.5;

struct PixelBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The frame's box around the code and its quiet zone, within the frame: the three finder centres
// and the fourth corner they imply, widened by a margin for the finder patterns, the quiet zone
// and the error of that corner in perspective.
PixelBox code_box(const QrRegion& region, int width, int height);

// The code's box, each output pixel the mean of a `reduce` × `reduce` block (1: the pixels as
// they are). Empty (width 0) when the box is smaller than a block.
GreyPicture crop_code(std::span<const std::uint8_t> pixels, int width, int height,
                      const QrRegion& region, int reduce);

// The code turned upright: the finder centres mapped to three corners of a square, `pitch` pixels
// a module, the corner's centre kUprightMarginModules from the top and the left; each output pixel
// interpolated, or averaged over its footprint when that spans more than a pixel. Points outside
// the frame take its nearest edge pixel.
GreyPicture upright_code(std::span<const std::uint8_t> pixels, int width, int height,
                         const QrRegion& region, double pitch);

}  // namespace quorvel
