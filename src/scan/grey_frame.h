// Decoding of camera frames to 8-bit grey images, the form the QR decoder reads. Colour sources
// give (red + green + blue) / 3 rounded down per pixel (YUV taken to RGB with the BT.601
// video-range equations first); GRAY frames are taken as they are; MJPEG frames are decoded
// straight to grey (the JPEG's luma) by TurboJPEG. A frame's grey image depends on that frame
// alone: nothing is kept from one frame to the next. One decoder per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "platform/camera.h"
#include "platform/frame_layout.h"

namespace quorvel {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height bytes, row by row from the top
};

class GreyFrameDecoder {
 public:
  // A new grey image of the frame's width × height. A frame whose bytes are too few for its
  // size and format, or an MJPEG frame that does not decode to that size, is a Camera error;
  // both are found before the image is allocated.
  Result<GreyImage> decode(const CameraFrame& frame);
};

}  // namespace quorvel
