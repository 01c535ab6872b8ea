// Frames whose rows lie `stride` bytes apart, as the Windows camera's plain (not 2-D) buffers hold
// them: padded rows and bottom-up pictures repacked into tight top-down rows.
#include "platform/strided_frame.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A picture of `rows` rows of `row_bytes` bytes, byte value = 16 * row + column (the rows told
// apart), laid out `stride` bytes apart with padding bytes 0xEE, bottom-up when stride < 0.
std::vector<std::uint8_t> laid_out(std::size_t rows, std::size_t row_bytes, std::ptrdiff_t stride) {
  const std::size_t spacing = static_cast<std::size_t>(stride < 0 ? -stride : stride);
  std::vector<std::uint8_t> buffer(rows * spacing, 0xEE);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t at = (stride < 0 ? rows - 1 - r : r) * spacing;
    for (std::size_t c = 0; c < row_bytes; ++c)
      buffer[at + c] = static_cast<std::uint8_t>(16 * r + c);
  }
  return buffer;
}

std::vector<std::uint8_t> top_down(std::size_t rows, std::size_t row_bytes) {
  return laid_out(rows, row_bytes, static_cast<std::ptrdiff_t>(row_bytes));
}

TEST(StridedFrameTest, RowsComeOutTightAndTopDown) {
  struct Case {
    const char* name;
    FrameFormat format;
    int width, height;
    std::ptrdiff_t stride;
  } cases[] = {
      {"RGB24 bottom-up, as a BITMAPINFOHEADER picture", FrameFormat::RawBgr, 4, 3, -12},
      {"RGB24 bottom-up with padded rows", FrameFormat::RawBgr, 3, 3, -12},
      {"RGB24 top-down, stride given", FrameFormat::RawBgr, 4, 2, 12},
      {"YUY2 with padded rows", FrameFormat::Yuyv, 2, 4, 8},
      {"grey, no stride given: tight", FrameFormat::Gray, 5, 3, 0},
      {"NV12 with padded pitch: both planes", FrameFormat::Nv12, 4, 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedLayout layout = packed_layout(c.format, c.width, c.height);
    const std::ptrdiff_t stride =
        c.stride != 0 ? c.stride : static_cast<std::ptrdiff_t>(layout.luma_row_bytes);
    // Each row of the layout filled with its own values (NV12's chroma rows are as wide).
    const std::vector<std::uint8_t> buffer = laid_out(layout.rows(), layout.luma_row_bytes, stride);
    std::vector<std::uint8_t> packed{1, 2, 3};
    const Result<std::size_t> size = pack_strided_rows(buffer, layout, c.stride, packed);
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(*size, layout.total_bytes());
    EXPECT_EQ(packed, top_down(layout.rows(), layout.luma_row_bytes));
  }
}

TEST(StridedFrameTest, ShortBuffersAndStridesAreRefused) {
  const PackedLayout rgb = packed_layout(FrameFormat::RawBgr, 4, 3);  // rows of 12 bytes
  std::vector<std::uint8_t> packed;
  struct Case {
    const char* name;
    std::size_t buffer_bytes;
    std::ptrdiff_t stride;
    std::string error;
  } cases[] = {
      // The last row needs only its own bytes, not the padding after it.
      {"one byte short of the last row", 2 * 16 + 11, 16, "short frame of 43 bytes, 44 expected"},
      {"bottom-up, one byte short", 2 * 16 + 11, -16, "short frame of 43 bytes, 44 expected"},
      {"stride shorter than a row", 100, 8, "stride of 8 bytes, rows of 12"},
      {"negative stride shorter than a row", 100, -11, "stride of -11 bytes, rows of 12"},
      {"a 1280x720 buffer read as 1920x1080", 1280 * 720 * 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> buffer(c.buffer_bytes, 7);
    const PackedLayout layout =
        c.error.empty() ? packed_layout(FrameFormat::RawBgr, 1920, 1080) : rgb;
    const Result<std::size_t> size = pack_strided_rows(buffer, layout, c.stride, packed);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind, ErrorKind::Camera);
    if (!c.error.empty()) {
      EXPECT_EQ(size.error().message, c.error);
    }
  }
  // Exactly enough: the last row ends at the buffer's end.
  const std::vector<std::uint8_t> exact(2 * 16 + 12, 7);
  EXPECT_TRUE(pack_strided_rows(exact, rgb, -16, packed));
}

}  // namespace
}  // namespace quorvel
