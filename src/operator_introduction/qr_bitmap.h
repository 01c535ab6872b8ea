// The QR window's image: the geometry of a symbol drawn at up to 768 pixels square with a
// four-module quiet zone, and the 24-bit bottom-up BMP file of it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "qr/qr_encoder.h"

namespace quorvel {

struct QrBitmapGeometry {
  int modules = 0;          // N: the symbol's side plus the quiet zone, in modules
  int scale = 0;            // s = 768 / N, pixels per module
  int side = 0;             // D = N × s, pixels
  std::uint32_t row_bytes = 0;  // R = 3 × D rounded up to a multiple of 4
  std::uint32_t file_size = 0;  // 54 + R × D
};

// The geometry for a symbol of `symbol_size` modules: "NATIVE_QR_DIMENSION_INVALID" when N is
// not positive, "NATIVE_QR_SCALE_INVALID" when N exceeds 768, "NATIVE_QR_BITMAP_TOO_LARGE" when
// the file size does not fit 32 bits.
Result<QrBitmapGeometry> qr_bitmap_geometry(int symbol_size);

// The whole BMP file: the 54 header bytes and D rows, bottom row first, dark modules black and
// everything else white, each row padded with zero bytes to R.
Result<std::string> qr_bitmap_file(const QrSymbol& symbol);

// The introduction file's path with its extension replaced by "native-qr.bmp".
std::filesystem::path qr_bitmap_path(const std::filesystem::path& introduction_json);

}  // namespace quorvel
