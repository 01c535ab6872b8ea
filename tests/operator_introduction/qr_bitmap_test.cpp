// The QR window's BMP: geometry, header bytes, pixel rows, quiet zone and bottom-up order.
#include "operator_introduction/qr_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

std::uint32_t u32_at(const std::string& file, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(file[offset + i]);
  return value;
}
std::uint16_t u16_at(const std::string& file, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[offset]) |
                                    (static_cast<std::uint8_t>(file[offset + 1]) << 8));
}

// A symbol of the given version: a text of exactly that version's byte-mode capacity at level
// H (boost raises the level as far as it fits, so version 1 comes from a short text).
QrSymbol symbol_of_version(int version) {
  if (version == 1) return *encode_qr_text("{\"a\":1}");
  return *encode_qr_text(std::string(2331, 'x'));  // the most version 40 holds at level M
}

TEST(QrBitmapTest, GeometryOfSmallestAndLargestSymbols) {
  struct Case {
    int version;
    int symbol_size;
    int modules;
    int scale;
    int side;
    std::uint32_t row_bytes;
  } cases[] = {
      {1, 21, 29, 26, 754, 2264},
      {40, 177, 185, 4, 740, 2220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const QrSymbol symbol = symbol_of_version(c.version);
    ASSERT_EQ(symbol.version(), c.version);
    ASSERT_EQ(symbol.size(), c.symbol_size);
    const Result<QrBitmapGeometry> geometry = qr_bitmap_geometry(symbol.size());
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->modules, c.modules);
    EXPECT_EQ(geometry->scale, c.scale);
    EXPECT_EQ(geometry->side, c.side);
    EXPECT_EQ(geometry->row_bytes, c.row_bytes);
    EXPECT_EQ(geometry->file_size, 54 + c.row_bytes * c.side);
  }
}

TEST(QrBitmapTest, GeometryLimits) {
  struct Case {
    int symbol_size;
    const char* error;
  } cases[] = {
      {-8, "NATIVE_QR_DIMENSION_INVALID"},
      {-100, "NATIVE_QR_DIMENSION_INVALID"},
      {761, "NATIVE_QR_SCALE_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol_size);
    const Result<QrBitmapGeometry> geometry = qr_bitmap_geometry(c.symbol_size);
    ASSERT_FALSE(geometry.has_value());
    EXPECT_EQ(geometry.error(), (Error{ErrorKind::Other, c.error, {}}));
  }
  // 760 + 8 = 768 modules is the largest that still gets one pixel each; 1 + 3 padding per row.
  const Result<QrBitmapGeometry> largest = qr_bitmap_geometry(760);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->side, 768);
  EXPECT_EQ(largest->row_bytes, 2304u);
  // A side whose 3 × D is not a multiple of 4 is padded: 9 modules → D = 765, R = 2296.
  const Result<QrBitmapGeometry> padded = qr_bitmap_geometry(1);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->side, 765);
  EXPECT_EQ(padded->row_bytes, 2296u);
}

TEST(QrBitmapTest, HeaderBytesAreTheBmpLayout) {
  const Result<std::string> file = qr_bitmap_file(symbol_of_version(1));
  ASSERT_TRUE(file.has_value());
  const std::string expected_header = std::string("BM") +
                                      std::string("\x66\x0C\x1A\x00", 4) +  // 54 + 2264 × 754
                                      std::string(4, '\0') + std::string("\x36\0\0\0", 4) +
                                      std::string("\x28\0\0\0", 4) + std::string("\xF2\x02\0\0", 4) +
                                      std::string("\xF2\x02\0\0", 4) + std::string("\x01\0", 2) +
                                      std::string("\x18\0", 2) + std::string(4, '\0') +
                                      std::string("\x30\x0C\x1A\x00", 4) +  // 2264 × 754
                                      std::string("\x13\x0B\0\0", 4) + std::string("\x13\x0B\0\0", 4) +
                                      std::string(8, '\0');
  ASSERT_EQ(expected_header.size(), 54u);
  EXPECT_EQ(file->substr(0, 54), expected_header);
  EXPECT_EQ(file->size(), 54u + 2264u * 754u);
  EXPECT_EQ(u32_at(*file, 2), file->size());
  EXPECT_EQ(u16_at(*file, 28), 24);
}

TEST(QrBitmapTest, PixelsFollowTheModulesBottomUpWithQuietZoneAndPadding) {
  for (const int version : {1, 40}) {
    SCOPED_TRACE(version);
    const QrSymbol symbol = symbol_of_version(version);
    const QrBitmapGeometry g = *qr_bitmap_geometry(symbol.size());
    const Result<std::string> file = qr_bitmap_file(symbol);
    ASSERT_TRUE(file.has_value());
    const std::size_t quiet = 4 * static_cast<std::size_t>(g.scale);

    int mismatches = 0;
    for (int stored = 0; stored < g.side; ++stored) {
      const std::size_t row_start = 54 + static_cast<std::size_t>(stored) * g.row_bytes;
      const int y = g.side - 1 - stored;
      for (int x = 0; x < g.side; ++x) {
        const std::size_t at = row_start + 3 * static_cast<std::size_t>(x);
        const bool in_quiet_zone = x < static_cast<int>(quiet) || y < static_cast<int>(quiet) ||
                                   x >= g.side - static_cast<int>(quiet) ||
                                   y >= g.side - static_cast<int>(quiet);
        const bool dark = !in_quiet_zone && symbol.dark(x / g.scale - 4, y / g.scale - 4);
        const char expected = dark ? '\x00' : '\xFF';
        if ((*file)[at] != expected || (*file)[at + 1] != expected || (*file)[at + 2] != expected) {
          ++mismatches;
        }
      }
      for (std::size_t pad = 3 * static_cast<std::size_t>(g.side); pad < g.row_bytes; ++pad) {
        if ((*file)[row_start + pad] != '\0') ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(QrBitmapTest, TopLeftFinderPatternLiesInTheLastStoredRows) {
  const QrSymbol symbol = symbol_of_version(1);
  const Result<std::string> file = qr_bitmap_file(symbol);
  ASSERT_TRUE(file.has_value());
  const int scale = 26;
  const std::size_t row_bytes = 2264;
  const auto pixel = [&](int stored_row, int x) {
    return static_cast<std::uint8_t>((*file)[54 + stored_row * row_bytes + 3 * x]);
  };
  // The last stored row is the image's top row: quiet zone, all white.
  for (int x = 0; x < 754; ++x) ASSERT_EQ(pixel(753, x), 255) << x;
  // Image row 4 × 26 (stored row 753 - 104) is the finder pattern's top edge: white for the
  // quiet zone, then seven dark modules, then the light separator.
  const int top_edge = 753 - 4 * scale;
  EXPECT_EQ(pixel(top_edge, 4 * scale - 1), 255);
  for (int x = 4 * scale; x < 11 * scale; ++x) ASSERT_EQ(pixel(top_edge, x), 0) << x;
  EXPECT_EQ(pixel(top_edge, 11 * scale), 255);
  // The finder's light ring and dark centre one module further down.
  EXPECT_EQ(pixel(top_edge - scale, 4 * scale), 0);
  EXPECT_EQ(pixel(top_edge - scale, 5 * scale), 255);
  EXPECT_EQ(pixel(top_edge - 2 * scale, 6 * scale), 0);
  // The first stored row is the bottom row: quiet zone again.
  for (int x = 0; x < 754; ++x) ASSERT_EQ(pixel(0, x), 255) << x;
}

TEST(QrBitmapTest, BitmapPathReplacesTheExtension) {
  struct Case {
    const char* json;
    const char* bitmap;
  } cases[] = {
      {"/data/Outbound/intro-1.json", "/data/Outbound/intro-1.native-qr.bmp"},
      {"/data/Outbound/intro", "/data/Outbound/intro.native-qr.bmp"},
      {"/data/a.b.json", "/data/a.b.native-qr.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(qr_bitmap_path(c.json), std::filesystem::path(c.bitmap));
  }
}

}  // namespace
}  // namespace quorvel
