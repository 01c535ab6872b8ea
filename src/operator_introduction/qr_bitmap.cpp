/*
 * Draws a QR symbol as a complete uncompressed BMP file in memory. The geometry is worked out
 * first and fixes every size; the file builder writes those sizes into the header, appends the
 * pixel rows and finally checks that the length matches. Integers go out byte by byte, lowest
 * first, so the result does not depend on the machine's byte order.
 */
#include "operator_introduction/qr_bitmap.h"

namespace quorvel {

namespace {

constexpr int kMaxPixels = 768;
// 14 bytes of file header plus 40 of information header; also written as the offset at which the
// pixels start.
constexpr std::uint32_t kHeaderBytes = 54;
constexpr std::uint32_t kPixelsPerMetre = 2835;

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

Result<QrBitmapGeometry> qr_bitmap_geometry(int symbol_size) {
  // Widened before the addition, so a symbol size near the limit of int cannot overflow.
  const long long modules = static_cast<long long>(symbol_size) + 2 * kQrQuietZone;
  if (modules <= 0) return message_error("NATIVE_QR_DIMENSION_INVALID");
  if (modules > kMaxPixels) return message_error("NATIVE_QR_SCALE_INVALID");
  QrBitmapGeometry geometry;
  geometry.modules = static_cast<int>(modules);
  // Whole-number division gives each module the same pixel width, so the side may stay below 768:
  // a 21-module symbol has 29 modules with its quiet zone, scale 26 and side 754. The check above
  // keeps the scale at 1 or more.
  geometry.scale = kMaxPixels / geometry.modules;
  geometry.side = geometry.modules * geometry.scale;
  // BMP rows end on a 4-byte boundary. Side 754 needs 2262 bytes, rounded up to 2264, which makes
  // a file of 54 + 2264 × 754 = 1707110 bytes.
  const std::uint64_t row_bytes = (3 * static_cast<std::uint64_t>(geometry.side) + 3) / 4 * 4;
  const std::uint64_t file_size = kHeaderBytes + row_bytes * static_cast<std::uint64_t>(geometry.side);
  if (file_size > UINT32_MAX) return message_error("NATIVE_QR_BITMAP_TOO_LARGE");
  geometry.row_bytes = static_cast<std::uint32_t>(row_bytes);
  geometry.file_size = static_cast<std::uint32_t>(file_size);
  return geometry;
}

Result<std::string> qr_bitmap_file(const QrSymbol& symbol) {
  const Result<QrBitmapGeometry> found = qr_bitmap_geometry(symbol.size());
  if (!found) return std::unexpected(found.error());
  const QrBitmapGeometry& g = *found;
  const auto side = static_cast<std::uint32_t>(g.side);

  std::string file;
  file.reserve(g.file_size);
  file += "BM";
  put_u32(file, g.file_size);
  put_u32(file, 0);  // two reserved 16-bit words
  put_u32(file, kHeaderBytes);
  put_u32(file, 40);  // size of the information header
  put_u32(file, side);
  put_u32(file, side);  // positive: rows stored bottom-up
  put_u16(file, 1);     // colour planes
  put_u16(file, 24);    // bits per pixel
  put_u32(file, 0);     // no compression
  put_u32(file, g.row_bytes * side);
  put_u32(file, kPixelsPerMetre);
  put_u32(file, kPixelsPerMetre);
  put_u32(file, 0);  // colours used
  put_u32(file, 0);  // important colours

  const std::size_t padding = g.row_bytes - 3 * side;
  for (int stored = 0; stored < g.side; ++stored) {
    const int y = g.side - 1 - stored;  // image row, from the top
    // Negative or past the symbol's size inside the quiet zone. At scale 26, y = 104 gives row 0
    // and y = 753 gives row 24, outside a 21-module symbol.
    const int module_row = y / g.scale - kQrQuietZone;
    for (int x = 0; x < g.side; ++x) {
      const int module_column = x / g.scale - kQrQuietZone;
      const bool inside = module_column >= 0 && module_column < symbol.size() && module_row >= 0 &&
                          module_row < symbol.size();
      // `inside` is tested first, so the symbol is never asked about a module it does not have.
      const char value = inside && symbol.dark(module_column, module_row) ? '\x00' : '\xFF';
      file.append(3, value);
    }
    file.append(padding, '\0');
  }

  if (file.size() != g.file_size) return message_error("NATIVE_QR_BITMAP_LENGTH_INVALID");
  return file;
}

std::filesystem::path qr_bitmap_path(const std::filesystem::path& introduction_json) {
  std::filesystem::path path = introduction_json;
  path.replace_extension("native-qr.bmp");
  return path;
}

}  // namespace quorvel
