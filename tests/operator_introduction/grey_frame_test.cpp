// Decoding camera frames to grey: each source format against hand-computed pixels, the frames
// that are too short or do not decode, and frames that must decode alike whatever came before.
#include "scan/grey_frame.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/grey_reference.h"  // the plain BT.601 equations the fuzz targets compare against

namespace quorvel {
namespace {

CameraFrame frame_of(FrameFormat format, int width, int height, const std::vector<std::uint8_t>& bytes) {
  CameraFrame frame;
  frame.format = format;
  frame.width = width;
  frame.height = height;
  frame.bytes = bytes;
  return frame;
}

// A JPEG of a grey image, made with TurboJPEG's encoder at the highest quality.
std::vector<std::uint8_t> jpeg_of(const std::vector<std::uint8_t>& grey, int width, int height,
                                  int pixel_format = TJPF_GRAY, int subsampling = TJSAMP_GRAY,
                                  int flags = 0) {
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> source = grey;
  if (pixel_format == TJPF_RGB) {
    source.clear();
    for (const std::uint8_t value : grey) source.insert(source.end(), {value, value, value});
  }
  const int pitch = width * tjPixelSize[pixel_format];
  EXPECT_EQ(tjCompress2(compressor, source.data(), width, pitch, height, pixel_format, &jpeg, &size,
                        subsampling, 100, flags),
            0);
  std::vector<std::uint8_t> result(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return result;
}

// The JPEG without its segments of one marker (0xC4 Huffman tables, 0xDB quantization tables),
// as webcams send MJPEG frames without Huffman tables.
std::vector<std::uint8_t> without_segments(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t type = jpeg[at + 1];
    if (type == 0xDA) break;  // start of scan: the rest is entropy-coded data
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]) + 2;
    if (type != marker) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + length);
    at += length;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

// A picture with detail in every block, so that tables matter.
std::vector<std::uint8_t> pattern(int width, int height, int seed) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width * height));
  for (int i = 0; i < width * height; ++i) grey[i] = static_cast<std::uint8_t>((i * seed) ^ (i >> 3));
  return grey;
}

class GreyFrameTest : public ::testing::Test {
 protected:
  GreyFrameDecoder decoder_;
};

TEST_F(GreyFrameTest, EachFormatGivesTheHandComputedGrey) {
  struct Case {
    const char* name;
    FrameFormat format;
    int width;
    int height;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> grey;
  } cases[] = {
      // GRAY is taken as it is; bytes beyond width × height are ignored.
      {"gray", FrameFormat::Gray, 3, 2, {0, 1, 2, 253, 254, 255, 99}, {0, 1, 2, 253, 254, 255}},
      // (r + g + b) / 3 rounded down: 61 / 3 = 20, 764 / 3 = 254, 2 / 3 = 0.
      {"rgb", FrameFormat::RawRgb, 3, 1, {10, 20, 31, 255, 255, 254, 1, 1, 0}, {20, 254, 0}},
      {"bgr", FrameFormat::RawBgr, 3, 1, {31, 20, 10, 254, 255, 255, 0, 1, 1}, {20, 254, 0}},
      // YUYV: Y0 U Y1 V. Y 16 and 235 with neutral chroma are black and white. Y 100, U 50,
      // V 200: C = 84, D = -78, E = 72; R = (25032 + 29448 + 128) >> 8 = 213,
      // G = (25032 + 7800 - 14976 + 128) >> 8 = 70, B = (25032 - 40248 + 128) >> 8 < 0 → 0;
      // (213 + 70 + 0) / 3 = 94. Y 150 with the same chroma: C = 134, 298 × 134 = 39932;
      // R = 69508 >> 8 = 271 → 255, G = 32884 >> 8 = 128, B = -188 → 0; 383 / 3 = 127.
      {"yuyv", FrameFormat::Yuyv, 4, 1, {16, 128, 235, 128, 100, 50, 150, 200}, {0, 255, 94, 127}},
      // An odd width: the last pair holds one pixel; Y 126 neutral: 298 × 110 + 128 = 32908,
      // >> 8 = 128.
      {"yuyv odd width", FrameFormat::Yuyv, 3, 1, {16, 128, 235, 128, 126, 128, 0, 128}, {0, 255, 128}},
      // NV12: a 4 × 2 Y plane, then one U V pair per 2 × 2 block: neutral for the left block,
      // U 50 V 200 for the right one.
      {"nv12", FrameFormat::Nv12, 4, 2,
       {16, 235, 100, 150,  //
        235, 16, 150, 100,  //
        128, 128, 50, 200},
       {0, 255, 94, 127, 255, 0, 127, 94}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<GreyImage> grey = decoder_.decode(frame_of(c.format, c.width, c.height, c.bytes));
    ASSERT_TRUE(grey.has_value()) << grey.error().message;
    EXPECT_EQ(grey->width, c.width);
    EXPECT_EQ(grey->height, c.height);
    EXPECT_EQ(grey->pixels, c.grey);
  }
}

TEST_F(GreyFrameTest, YuvExtremesMatchThePlainEquations) {
  std::vector<std::uint8_t> yuyv;
  std::vector<std::uint8_t> expected;
  for (const int u : {0, 1, 127, 128, 254, 255}) {
    for (const int v : {0, 1, 127, 128, 254, 255}) {
      for (const int y : {0, 15, 16, 235, 236, 255}) {
        yuyv.insert(yuyv.end(), {static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                 static_cast<std::uint8_t>(255 - y), static_cast<std::uint8_t>(v)});
        expected.push_back(fuzz::grey_of_yuv(y, u, v));
        expected.push_back(fuzz::grey_of_yuv(255 - y, u, v));
      }
    }
  }
  const int width = static_cast<int>(expected.size());
  const Result<GreyImage> grey = decoder_.decode(frame_of(FrameFormat::Yuyv, width, 1, yuyv));
  ASSERT_TRUE(grey.has_value());
  EXPECT_EQ(grey->pixels, expected);
}

TEST_F(GreyFrameTest, MjpegDecodesToItsGreyImage) {
  // Blocks of 8 × 8 survive JPEG at the highest quality within one step of their value.
  const int width = 16;
  const int height = 8;
  std::vector<std::uint8_t> grey(width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) grey[y * width + x] = x < 8 ? 0 : 200;
  }
  struct Case {
    const char* name;
    int pixel_format;
    int subsampling;
  } cases[] = {{"grey jpeg", TJPF_GRAY, TJSAMP_GRAY}, {"colour jpeg 4:2:2", TJPF_RGB, TJSAMP_422}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> jpeg = jpeg_of(grey, width, height, c.pixel_format, c.subsampling);
    const Result<GreyImage> decoded = decoder_.decode(frame_of(FrameFormat::Mjpeg, width, height, jpeg));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    ASSERT_EQ(decoded->pixels.size(), grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i) {
      EXPECT_NEAR(decoded->pixels[i], grey[i], 1) << i;
    }
  }
}

TEST_F(GreyFrameTest, FramesThatCannotBecomeGreyAreCameraErrors) {
  const std::vector<std::uint8_t> jpeg = jpeg_of(std::vector<std::uint8_t>(64, 9), 8, 8);
  std::vector<std::uint8_t> truncated_header(jpeg.begin(), jpeg.begin() + 10);
  struct Case {
    const char* name;
    FrameFormat format;
    int width;
    int height;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"gray one byte short", FrameFormat::Gray, 3, 2, std::vector<std::uint8_t>(5)},
      {"rgb one byte short", FrameFormat::RawRgb, 2, 2, std::vector<std::uint8_t>(11)},
      {"yuyv one byte short", FrameFormat::Yuyv, 2, 2, std::vector<std::uint8_t>(7)},
      {"nv12 without chroma", FrameFormat::Nv12, 2, 2, std::vector<std::uint8_t>(4)},
      {"zero width", FrameFormat::Gray, 0, 2, std::vector<std::uint8_t>(4)},
      {"negative height", FrameFormat::Gray, 2, -1, std::vector<std::uint8_t>(4)},
      {"not a jpeg", FrameFormat::Mjpeg, 8, 8, std::vector<std::uint8_t>(64, 0x55)},
      {"jpeg header cut", FrameFormat::Mjpeg, 8, 8, truncated_header},
      {"jpeg of another size", FrameFormat::Mjpeg, 16, 8, jpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<GreyImage> grey = decoder_.decode(frame_of(c.format, c.width, c.height, c.bytes));
    ASSERT_FALSE(grey.has_value());
    EXPECT_EQ(grey.error().kind, ErrorKind::Camera);
    EXPECT_FALSE(grey.error().message.empty());
  }
}

TEST_F(GreyFrameTest, AFrameDecodesAlikeWhateverFramesCameBefore) {
  const int width = 32;
  const int height = 16;
  const std::vector<std::uint8_t> webcam =
      without_segments(jpeg_of(pattern(width, height, 7), width, height), 0xC4);
  // Progressive coding brings Huffman tables made for its own picture.
  const std::vector<std::uint8_t> own_tables =
      jpeg_of(pattern(width, height, 13), width, height, TJPF_GRAY, TJSAMP_GRAY, TJFLAG_PROGRESSIVE);
  const std::vector<std::uint8_t> other_quality = [&] {
    std::vector<std::uint8_t> rgb = pattern(width, height, 3);
    return jpeg_of(rgb, width, height, TJPF_RGB, TJSAMP_420);
  }();
  const std::vector<std::uint8_t> no_quantization =
      without_segments(jpeg_of(pattern(width, height, 5), width, height), 0xDB);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> frame;
  } cases[] = {
      {"frame without Huffman tables after one with its own", own_tables, webcam},
      {"frame without Huffman tables after a colour frame", other_quality, webcam},
      {"frame without quantization tables after one with them", own_tables, no_quantization},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreyFrameDecoder fresh;
    const Result<GreyImage> alone = fresh.decode(frame_of(FrameFormat::Mjpeg, width, height, c.frame));
    GreyFrameDecoder used;
    ASSERT_TRUE(used.decode(frame_of(FrameFormat::Mjpeg, width, height, c.before)).has_value());
    const Result<GreyImage> after = used.decode(frame_of(FrameFormat::Mjpeg, width, height, c.frame));
    ASSERT_EQ(after.has_value(), alone.has_value());
    if (alone) {
      EXPECT_EQ(after->pixels, alone->pixels);
    } else {
      EXPECT_EQ(after.error().message, alone.error().message);
    }
  }
  // The webcam frame decodes with the standard tables, to the picture of the JPEG it was cut
  // from (TurboJPEG's encoder writes the standard tables); a frame without quantization tables
  // cannot be decoded at all.
  const std::vector<std::uint8_t> with_tables = jpeg_of(pattern(width, height, 7), width, height);
  const Result<GreyImage> original = decoder_.decode(frame_of(FrameFormat::Mjpeg, width, height, with_tables));
  const Result<GreyImage> cut = decoder_.decode(frame_of(FrameFormat::Mjpeg, width, height, webcam));
  ASSERT_TRUE(original.has_value());
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_EQ(cut->pixels, original->pixels);
  EXPECT_FALSE(decoder_.decode(frame_of(FrameFormat::Mjpeg, width, height, no_quantization)).has_value());
}

TEST_F(GreyFrameTest, AHugeDeclaredSizeWithFewBytesIsACameraError) {
  // 16384 × 16384 would be a 256 MiB image from 16 bytes.
  for (const FrameFormat format : {FrameFormat::Gray, FrameFormat::RawRgb, FrameFormat::Yuyv,
                                   FrameFormat::Nv12, FrameFormat::Mjpeg}) {
    SCOPED_TRACE(frame_format_name(format));
    const std::vector<std::uint8_t> bytes(16, 0x10);
    const Result<GreyImage> grey = decoder_.decode(frame_of(format, 16384, 16384, bytes));
    ASSERT_FALSE(grey.has_value());
    EXPECT_EQ(grey.error().kind, ErrorKind::Camera);
  }
}

}  // namespace
}  // namespace quorvel
