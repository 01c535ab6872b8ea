#include "scan/grey_frame.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace quorvel {

namespace {

// Frames beyond this side are refused before any size arithmetic is done.
constexpr int kMaxSide = 16384;

std::string size_text(const CameraFrame& frame) {
  return std::to_string(frame.width) + "x" + std::to_string(frame.height);
}

std::unexpected<Error> too_short(const CameraFrame& frame, std::size_t needed) {
  return fail(ErrorKind::Camera, std::string(frame_format_name(frame.format)) + " frame of " +
                                     std::to_string(frame.bytes.size()) + " bytes is shorter than " +
                                     std::to_string(needed) + " for " + size_text(frame));
}

// The YUV-to-grey arithmetic in tables: the luma term 298 × (Y − 16) + 128 (the rounding
// constant included), each channel's clamp to 0..255 looked up from its sum shifted down by 8
// (which lies within −288..543 for every Y, U and V), and the division of the sum by 3.
struct YuvTables {
  static constexpr int kClampOffset = 288;
  std::array<int, 256> luma{};
  std::array<std::uint8_t, 832> clamp{};
  std::array<std::uint8_t, 766> third{};

  constexpr YuvTables() {
    for (int i = 0; i < 256; ++i) luma[i] = 298 * (i - 16) + 128;
    for (int i = 0; i < 832; ++i) clamp[i] = static_cast<std::uint8_t>(std::clamp(i - kClampOffset, 0, 255));
    for (int i = 0; i < 766; ++i) third[i] = static_cast<std::uint8_t>(i / 3);
  }
};
constexpr YuvTables kYuv;

// The chroma terms that one U and V add to red, green and blue (BT.601, video range).
struct ChromaTerms {
  int red;
  int green;
  int blue;
};

inline ChromaTerms chroma_terms(int u, int v) {
  const int d = u - 128;
  const int e = v - 128;
  return {409 * e, -100 * d - 208 * e, 516 * d};
}

// Grey of one YUV pixel: R, G and B clamped to 0..255, then their sum divided by 3.
inline std::uint8_t grey_of_yuv(std::uint8_t y, const ChromaTerms& chroma) {
  const int luma = kYuv.luma[y];
  const int red = kYuv.clamp[((luma + chroma.red) >> 8) + YuvTables::kClampOffset];
  const int green = kYuv.clamp[((luma + chroma.green) >> 8) + YuvTables::kClampOffset];
  const int blue = kYuv.clamp[((luma + chroma.blue) >> 8) + YuvTables::kClampOffset];
  return kYuv.third[red + green + blue];
}

std::size_t pixel_count(const CameraFrame& frame) {
  return static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
}

// The image is allocated only once the frame's bytes are known to fill it.
GreyImage blank_image(const CameraFrame& frame) {
  GreyImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.pixels.resize(pixel_count(frame));
  return image;
}

Result<GreyImage> grey_from_gray(const CameraFrame& frame) {
  const std::size_t count = pixel_count(frame);
  if (frame.bytes.size() < count) return too_short(frame, count);
  GreyImage image = blank_image(frame);
  std::copy_n(frame.bytes.begin(), count, image.pixels.begin());
  return image;
}

Result<GreyImage> grey_from_rgb(const CameraFrame& frame) {
  const std::size_t count = pixel_count(frame);
  if (frame.bytes.size() / 3 < count) return too_short(frame, count * 3);
  GreyImage image = blank_image(frame);
  const std::uint8_t* source = frame.bytes.data();
  // Red, green and blue sum the same in either byte order, so RGB and BGR share this loop.
  for (std::size_t i = 0; i < count; ++i, source += 3) {
    image.pixels[i] = static_cast<std::uint8_t>((source[0] + source[1] + source[2]) / 3);
  }
  return image;
}

Result<GreyImage> grey_from_yuyv(const CameraFrame& frame) {
  const std::size_t width = static_cast<std::size_t>(frame.width);
  const PackedLayout layout = packed_layout(FrameFormat::Yuyv, frame.width, frame.height);
  const std::size_t row_bytes = layout.luma_row_bytes;
  const std::size_t needed = layout.total_bytes();
  if (frame.bytes.size() < needed) return too_short(frame, needed);
  GreyImage image = blank_image(frame);
  for (int row = 0; row < frame.height; ++row) {
    const std::uint8_t* source = frame.bytes.data() + row * row_bytes;
    std::uint8_t* target = image.pixels.data() + row * width;
    // Y0 U Y1 V: two pixels share one U and one V.
    for (std::size_t x = 0; x < width; x += 2, source += 4) {
      const ChromaTerms chroma = chroma_terms(source[1], source[3]);
      target[x] = grey_of_yuv(source[0], chroma);
      if (x + 1 < width) target[x + 1] = grey_of_yuv(source[2], chroma);
    }
  }
  return image;
}

Result<GreyImage> grey_from_nv12(const CameraFrame& frame) {
  const std::size_t width = static_cast<std::size_t>(frame.width);
  const std::size_t height = static_cast<std::size_t>(frame.height);
  const PackedLayout layout = packed_layout(FrameFormat::Nv12, frame.width, frame.height);
  const std::size_t chroma_row_bytes = layout.chroma_row_bytes;
  const std::size_t needed = layout.total_bytes();
  if (frame.bytes.size() < needed) return too_short(frame, needed);
  GreyImage image = blank_image(frame);
  const std::uint8_t* luma_plane = frame.bytes.data();
  const std::uint8_t* chroma_plane = luma_plane + width * height;
  // A full Y plane, then one interleaved U V pair for each 2×2 block.
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* luma = luma_plane + row * width;
    const std::uint8_t* chroma = chroma_plane + (row / 2) * chroma_row_bytes;
    std::uint8_t* target = image.pixels.data() + row * width;
    for (std::size_t x = 0; x < width; x += 2, chroma += 2) {
      const ChromaTerms terms = chroma_terms(chroma[0], chroma[1]);
      target[x] = grey_of_yuv(luma[x], terms);
      if (x + 1 < width) target[x + 1] = grey_of_yuv(luma[x + 1], terms);
    }
  }
  return image;
}

struct DecompressorFree {
  void operator()(void* handle) const { tjDestroy(static_cast<tjhandle>(handle)); }
};

// Every frame gets a decompressor of its own. A decompressor keeps the Huffman and quantization
// tables of the frames it has read and uses them for a later frame that brings none (webcams'
// MJPEG frames leave out the Huffman tables), so a reused one would decode a frame with the
// tables of an earlier frame instead of the standard ones: the same frame would give another
// picture, or none, depending on the frames before it.
Result<GreyImage> grey_from_mjpeg(const CameraFrame& frame) {
  const std::unique_ptr<void, DecompressorFree> decompressor(tjInitDecompress());
  if (!decompressor) {
    return fail(ErrorKind::Camera, std::string("JPEG decoder not available: ") +
                                       tjGetErrorStr2(nullptr));
  }
  const tjhandle handle = static_cast<tjhandle>(decompressor.get());
  // TurboJPEG takes a non-const buffer in its 2.x API but does not write to it.
  unsigned char* jpeg = const_cast<unsigned char*>(frame.bytes.data());
  const unsigned long jpeg_size = static_cast<unsigned long>(frame.bytes.size());
  int jpeg_width = 0;
  int jpeg_height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle, jpeg, jpeg_size, &jpeg_width, &jpeg_height, &subsampling,
                          &colourspace) != 0) {
    return fail(ErrorKind::Camera, std::string("MJPEG frame: ") + tjGetErrorStr2(handle));
  }
  if (jpeg_width != frame.width || jpeg_height != frame.height) {
    return fail(ErrorKind::Camera, "MJPEG frame is " + std::to_string(jpeg_width) + "x" +
                                       std::to_string(jpeg_height) + ", expected " + size_text(frame));
  }
  GreyImage image = blank_image(frame);
  if (tjDecompress2(handle, jpeg, jpeg_size, image.pixels.data(), frame.width, frame.width,
                    frame.height, TJPF_GRAY, TJFLAG_FASTDCT) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    // Warnings (a truncated scan, for instance) still leave a whole image; errors do not.
    return fail(ErrorKind::Camera, std::string("MJPEG frame: ") + tjGetErrorStr2(handle));
  }
  return image;
}

}  // namespace

Result<GreyImage> GreyFrameDecoder::decode(const CameraFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
    return fail(ErrorKind::Camera, "frame size not usable: " + size_text(frame));
  }
  switch (frame.format) {
    case FrameFormat::Gray: return grey_from_gray(frame);
    case FrameFormat::RawRgb:
    case FrameFormat::RawBgr: return grey_from_rgb(frame);
    case FrameFormat::Yuyv: return grey_from_yuyv(frame);
    case FrameFormat::Nv12: return grey_from_nv12(frame);
    case FrameFormat::Mjpeg: return grey_from_mjpeg(frame);
  }
  return fail(ErrorKind::Camera, "frame format not known");
}

}  // namespace quorvel
