// QR decoding with zbar: the Windows build's only reader (zxing-cpp has no source package to
// cross-build from) and the Linux build's second one. The scanner is set to binary mode and each
// payload is read with its length, so the exact bytes of the code come back: without binary mode
// zbar guesses a character set and turns UTF-8 into other encodings, and a NUL inside the payload
// would cut it short. zbar reports only codes that decoded, so every candidate here carries a
// payload.
#include <zbar.h>

#include <climits>
#include <cstddef>

#include "scan/qr_reader.h"

namespace quorvel {

// zbar's header puts its C interface into namespace zbar when compiled as C++.
using namespace zbar;

namespace {

// zbar's QR reader sizes its thresholded copy of the image as width × height in an int and
// indexes it with int arithmetic, so it reads and writes out of bounds beyond INT_MAX pixels.
constexpr std::size_t kMaxPixels = INT_MAX;

struct ScannerDeleter {
  void operator()(zbar_image_scanner_t* scanner) const { zbar_image_scanner_destroy(scanner); }
};
struct ImageDeleter {
  void operator()(zbar_image_t* image) const { zbar_image_destroy(image); }
};
using Scanner = std::unique_ptr<zbar_image_scanner_t, ScannerDeleter>;

// A scanner for QR codes alone, in binary mode; none when zbar cannot make one.
Scanner make_scanner() {
  Scanner scanner(zbar_image_scanner_create());
  if (!scanner) return scanner;
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  return scanner;
}

// Nothing is kept between images: each is read by a scanner of its own, because zbar's QR reader
// fits finder patterns with random draws from a generator seeded once per scanner, so a scanner
// that has read other images can find other codes in the same image than a new one.
class ZbarQrReader final : public QrReader {
 public:
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height) const override;
};

std::vector<QrCandidate> ZbarQrReader::find_candidates(std::span<const std::uint8_t> pixels,
                                                       int width, int height) const {
  std::vector<QrCandidate> candidates;
  const std::size_t pixel_count =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (width <= 0 || height <= 0 || pixels.size() < pixel_count) return candidates;
  if (pixel_count > kMaxPixels) {
    candidates.push_back({std::nullopt, "reader failed: image of more pixels than zbar reads"});
    return candidates;
  }
  const Scanner scanner = make_scanner();
  if (!scanner) {
    candidates.push_back({std::nullopt, "reader failed: no zbar scanner"});
    return candidates;
  }
  std::unique_ptr<zbar_image_t, ImageDeleter> image(zbar_image_create());
  if (!image) {
    candidates.push_back({std::nullopt, "reader failed: no zbar image"});
    return candidates;
  }
  // Grey, one byte a pixel; the image borrows the caller's bytes (no clean-up handler).
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  zbar_image_set_data(image.get(), pixels.data(), static_cast<unsigned long>(pixel_count), nullptr);
  if (zbar_scan_image(scanner.get(), image.get()) < 0) {
    candidates.push_back({std::nullopt, "reader failed: zbar could not scan the image"});
    return candidates;
  }
  for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get()); symbol != nullptr;
       symbol = zbar_symbol_next(symbol)) {
    if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
    const char* data = zbar_symbol_get_data(symbol);
    const unsigned length = zbar_symbol_get_data_length(symbol);
    QrCandidate candidate;
    candidate.payload = data == nullptr ? std::string() : std::string(data, length);
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

std::unique_ptr<QrReader> make_zbar_qr_reader() { return std::make_unique<ZbarQrReader>(); }

}  // namespace quorvel
