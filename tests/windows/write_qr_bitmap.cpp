// Writes the QR bitmap the Wine test shows: the console's QR encoder makes the symbol of the
// text file's content, the BMP bytes are built with the console's rule (quiet zone of 4 modules,
// 768 / N pixels per module, 24-bit rows bottom-up, padded to 4 bytes) and written with the
// console's create-new writing. Prints the image side in pixels as SIDE=D.
//   write_qr_bitmap TEXT_FILE BMP_FILE
#include <cstdint>
#include <iostream>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "qr/qr_encoder.h"

namespace {

using namespace quorvel;

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Test-only BMP builder following the console's QR bitmap rule, used until the console's own
// BMP writer is part of the library.
std::string qr_bitmap_bytes(const QrSymbol& symbol, int& side) {
  const int n = symbol.size() + 8;
  const int scale = 768 / n;
  side = n * scale;
  const std::uint32_t row_size = (3u * side + 3u) & ~3u;
  const std::uint32_t file_size = 54 + row_size * side;
  std::string out;
  out += "BM";
  put_u32(out, file_size);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_qr_bitmap TEXT_FILE BMP_FILE\n";
    return 2;
  }
  FileSystem& files = system_file_system();
  const Result<std::string> text = files.read_file(path_from_utf8(argv[1]));
  if (!text) {
    std::cerr << text.error().message << '\n';
    return 1;
  }
  const std::optional<QrSymbol> symbol = encode_qr_text(*text);
  if (!symbol) {
    std::cerr << "text too long for a QR symbol\n";
    return 1;
  }
  int side = 0;
  const std::string bytes = qr_bitmap_bytes(*symbol, side);
  if (const Status written = files.write_new_file(path_from_utf8(argv[2]), bytes); !written) {
    std::cerr << written.error().message << '\n';
    return 1;
  }
  std::cout << "SIDE=" << side << '\n';
  return 0;
}
