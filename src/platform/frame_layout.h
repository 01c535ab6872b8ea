// How a camera frame's bytes are described: the format's name, and the layout of the bytes with
// rows packed tightly, as every camera hands frames out and the grey conversion reads them: rows
// of one plane, or for NV12 the full-size luma plane followed by a plane of interleaved U V pairs,
// one pair for each 2×2 block. Pure; any thread.
#pragma once

#include <cstddef>

#include "platform/camera.h"

namespace quorvel {

struct PackedLayout {
  std::size_t luma_row_bytes = 0;  // the only plane's rows for formats other than NV12
  std::size_t luma_rows = 0;
  std::size_t chroma_row_bytes = 0;  // NV12 only
  std::size_t chroma_rows = 0;

  std::size_t rows() const { return luma_rows + chroma_rows; }
  // Bytes of row `row`, counted from the top of the first plane.
  std::size_t row_bytes(std::size_t row) const {
    return row < luma_rows ? luma_row_bytes : chroma_row_bytes;
  }
  std::size_t total_bytes() const {
    return luma_row_bytes * luma_rows + chroma_row_bytes * chroma_rows;
  }
};

// The layout of a frame of the format and size; empty (no rows) for MJPEG, whose size varies.
inline PackedLayout packed_layout(FrameFormat format, int width, int height) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
  switch (format) {
    case FrameFormat::Yuyv: return {(w + 1) / 2 * 4, h, 0, 0};
    case FrameFormat::Nv12: return {w, h, (w + 1) / 2 * 2, (h + 1) / 2};
    case FrameFormat::Gray: return {w, h, 0, 0};
    case FrameFormat::RawRgb:
    case FrameFormat::RawBgr: return {w * 3, h, 0, 0};
    case FrameFormat::Mjpeg: return {};
  }
  return {};
}

// The format's name as frame files and messages spell it: mjpeg, yuyv, nv12, gray, rgb, bgr.
inline const char* frame_format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::Mjpeg: return "mjpeg";
    case FrameFormat::Yuyv: return "yuyv";
    case FrameFormat::Nv12: return "nv12";
    case FrameFormat::Gray: return "gray";
    case FrameFormat::RawRgb: return "rgb";
    case FrameFormat::RawBgr: return "bgr";
  }
  return "unknown";
}

}  // namespace quorvel
