// Writes the QR symbol of a text file as the console's QR encoder makes it, one line per module
// row, '1' for a dark module and '0' for a light one. The Win32 driver, which cannot link the
// encoder's library, draws its bitmap from these rows. Prints the symbol's side as SIZE=n.
//   write_qr_modules TEXT_FILE MODULES_FILE
#include <iostream>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "qr/qr_encoder.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 3) {
    std::cerr << "usage: write_qr_modules TEXT_FILE MODULES_FILE\n";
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
  std::string rows;
  for (int y = 0; y < symbol->size(); ++y) {
    for (int x = 0; x < symbol->size(); ++x) rows += symbol->dark(x, y) ? '1' : '0';
    rows += '\n';
  }
  if (const Status written = files.write_new_file(path_from_utf8(argv[2]), rows); !written) {
    std::cerr << written.error().message << '\n';
    return 1;
  }
  std::cout << "SIZE=" << symbol->size() << '\n';
  return 0;
}
