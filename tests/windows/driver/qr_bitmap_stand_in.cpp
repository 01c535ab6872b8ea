/*
 * Builds the whole image in memory as one string: a 54-byte header written field by field through
 * the little-endian helpers, then the pixel rows. The symbol size fixes the scale, the scale fixes
 * the side, and the side fixes the row and file sizes, so all of them are known before the first
 * byte is written.
 */
#include "qr_bitmap_stand_in.h"

#include <cstdint>

namespace quorvel::stand_in {

namespace {

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

Result<std::string> qr_bitmap_file(const QrSymbol& symbol, int& side) {
  const int n = symbol.size() + 8;
  if (n <= 0 || n > 768) return message_error("NATIVE_QR_DIMENSION_INVALID");
  const int scale = 768 / n;
  side = n * scale;
  // Rows are padded to a multiple of four bytes: 21 modules give n = 29, scale 26, side 754, and
  // 2262 pixel bytes become 2264.
  const std::uint32_t row_size = (3u * side + 3u) & ~3u;
  std::string out;
  out += "BM";
  put_u32(out, 54 + row_size * side);
  put_u32(out, 0);
  put_u32(out, 54);
  put_u32(out, 40);
  put_u32(out, side);
  put_u32(out, side);
  put_u16(out, 1);
  put_u16(out, 24);
  put_u32(out, 0);
  put_u32(out, row_size * side);
  put_u32(out, 2835);
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);
  for (int row = side - 1; row >= 0; --row) {
    const int y = row / scale - 4;
    std::string line;
    for (int column = 0; column < side; ++column) {
      const int x = column / scale - 4;
      const bool dark =
          x >= 0 && y >= 0 && x < symbol.size() && y < symbol.size() && symbol.dark(x, y);
      line.append(3, dark ? '\0' : '\xFF');
    }
    line.resize(row_size, '\0');
    out += line;
  }
  return out;
}

}  // namespace quorvel::stand_in
