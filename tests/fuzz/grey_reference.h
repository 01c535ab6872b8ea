// The grey conversion written out plainly, for the frame targets to compare against: the byte
// count each raw format needs for a declared size, and each pixel's grey from the equations
// (BT.601 video range for YUV, then (red + green + blue) / 3 rounded down).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/camera.h"

namespace quorvel::fuzz {

constexpr FrameFormat kFrameFormats[] = {FrameFormat::Mjpeg,  FrameFormat::Yuyv,
                                         FrameFormat::Nv12,   FrameFormat::Gray,
                                         FrameFormat::RawRgb, FrameFormat::RawBgr};

// A frame header taken from the input: format, then width and height as signed 16-bit numbers.
struct FrameHeader {
  FrameFormat format;
  int width;
  int height;
};

inline FrameHeader read_frame_header(InputReader& input) {
  FrameHeader header{};
  header.format = kFrameFormats[input.byte() % 6];
  header.width = static_cast<std::int16_t>(input.u16());
  header.height = static_cast<std::int16_t>(input.u16());
  return header;
}

inline CameraFrame frame_of(const FrameHeader& header, std::span<const std::uint8_t> bytes) {
  CameraFrame frame;
  frame.format = header.format;
  frame.width = header.width;
  frame.height = header.height;
  frame.bytes = bytes;
  return frame;
}

inline bool usable_size(int width, int height) {
  return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

// MJPEG frames are decoded by a library whose cost grows with the size its header declares,
// whatever the bytes; the targets leave out sizes whose decoding alone would take seconds.
inline bool cheap_enough(const FrameHeader& header) {
  return header.format != FrameFormat::Mjpeg ||
         static_cast<long>(header.width) * header.height <= 1L << 21;
}

inline std::size_t needed_bytes(const FrameHeader& header) {
  const std::size_t w = static_cast<std::size_t>(header.width);
  const std::size_t h = static_cast<std::size_t>(header.height);
  switch (header.format) {
    case FrameFormat::Gray:
      return w * h;
    case FrameFormat::RawRgb:
    case FrameFormat::RawBgr:
      return 3 * w * h;
    case FrameFormat::Yuyv:
      return (w + 1) / 2 * 4 * h;
    case FrameFormat::Nv12:
      return w * h + (w + 1) / 2 * 2 * ((h + 1) / 2);
    case FrameFormat::Mjpeg:
      return 0;
  }
  return 0;
}

inline std::uint8_t grey_of_yuv(int y, int u, int v) {
  const int c = y - 16;
  const int d = u - 128;
  const int e = v - 128;
  const auto clamp = [](int value) { return std::clamp(value, 0, 255); };
  const int red = clamp((298 * c + 409 * e + 128) >> 8);
  const int green = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  const int blue = clamp((298 * c + 516 * d + 128) >> 8);
  return static_cast<std::uint8_t>((red + green + blue) / 3);
}

// The grey image of a raw frame whose bytes suffice, pixel by pixel.
inline std::vector<std::uint8_t> reference_grey(const FrameHeader& header,
                                                std::span<const std::uint8_t> b) {
  const std::size_t w = static_cast<std::size_t>(header.width);
  const std::size_t h = static_cast<std::size_t>(header.height);
  std::vector<std::uint8_t> grey(w * h);
  for (std::size_t row = 0; row < h; ++row) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = row * w + x;
      switch (header.format) {
        case FrameFormat::Gray:
          grey[i] = b[i];
          break;
        case FrameFormat::RawRgb:
        case FrameFormat::RawBgr:
          grey[i] = static_cast<std::uint8_t>((b[3 * i] + b[3 * i + 1] + b[3 * i + 2]) / 3);
          break;
        case FrameFormat::Yuyv: {
          const std::size_t pair = row * ((w + 1) / 2 * 4) + x / 2 * 4;
          grey[i] = grey_of_yuv(b[pair + (x % 2) * 2], b[pair + 1], b[pair + 3]);
          break;
        }
        case FrameFormat::Nv12: {
          const std::size_t chroma = w * h + row / 2 * ((w + 1) / 2 * 2) + x / 2 * 2;
          grey[i] = grey_of_yuv(b[i], b[chroma], b[chroma + 1]);
          break;
        }
        case FrameFormat::Mjpeg:
          break;
      }
    }
  }
  return grey;
}

}  // namespace quorvel::fuzz
