// QR decoding with zxing-cpp, the Linux console's first reader.
#include <exception>

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "scan/qr_reader.h"

namespace quorvel {

namespace {

class ZxingQrReader final : public QrReader {
 public:
  ZxingQrReader();
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height) const override;

 private:
  ZXing::DecodeHints hints_;
};

ZxingQrReader::ZxingQrReader() {
  ZXing::DecodeHints& hints = hints_;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(false);  // QR finder patterns are found at any orientation anyway
  // The extra passes over downscaled copies cost about a third more time per frame and, on
  // blurred, noisy and tilted camera pictures of introductions, read no code the full-size pass
  // missed.
  hints.setTryDownscale(false);
  hints.setReturnErrors(true);  // codes that fail to decode are candidates too
}

std::vector<QrCandidate> ZxingQrReader::find_candidates(std::span<const std::uint8_t> pixels,
                                                        int width, int height) const {
  std::vector<QrCandidate> candidates;
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return candidates;
  }
  const ZXing::ImageView image(pixels.data(), width, height, ZXing::ImageFormat::Lum);
  ZXing::Results results;
  try {
    results = ZXing::ReadBarcodes(image, hints_);
  } catch (const std::exception& error) {
    // Some malformed contents (an out-of-range character value, a count beyond the data) make
    // the reader throw instead of reporting a format error; the frame then holds one candidate
    // that did not decode.
    candidates.push_back({std::nullopt, std::string("reader failed: ") + error.what()});
    return candidates;
  }
  for (const ZXing::Result& result : results) {
    QrCandidate candidate;
    if (result.isValid()) {
      const ZXing::ByteArray& bytes = result.bytes();
      candidate.payload = std::string(bytes.begin(), bytes.end());
    } else {
      candidate.failure = ZXing::ToString(result.error());
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace

std::unique_ptr<QrReader> make_zxing_qr_reader() { return std::make_unique<ZxingQrReader>(); }

}  // namespace quorvel
