#include "scan/qr_decoder.h"

#include <exception>

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

namespace quorvel {

struct QrDecoder::Settings {
  ZXing::DecodeHints hints;
};

QrDecoder::QrDecoder() : settings_(std::make_unique<Settings>()) {
  ZXing::DecodeHints& hints = settings_->hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(false);  // QR finder patterns are found at any orientation anyway
  // The extra passes over downscaled copies cost about a third more time per frame and, on
  // blurred, noisy and tilted camera pictures of introductions, read no code the full-size pass
  // missed.
  hints.setTryDownscale(false);
  hints.setReturnErrors(true);  // codes that fail to decode are candidates too
}

QrDecoder::~QrDecoder() = default;

std::vector<QrCandidate> QrDecoder::find_candidates(std::span<const std::uint8_t> pixels, int width,
                                                    int height) const {
  std::vector<QrCandidate> candidates;
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return candidates;
  }
  const ZXing::ImageView image(pixels.data(), width, height, ZXing::ImageFormat::Lum);
  ZXing::Results results;
  try {
    results = ZXing::ReadBarcodes(image, settings_->hints);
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

}  // namespace quorvel
