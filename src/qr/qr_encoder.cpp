/*
 * Encodes a text as a single QR segment and copies the resulting modules into a symbol that no
 * longer depends on the encoder library. Text that is too long gives an empty result; other
 * exceptions pass to the caller.
 */
#include "qr/qr_encoder.h"

#include <qrcodegen/qrcodegen.hpp>
#include <string>

namespace quorvel {

namespace {

qrcodegen::QrSegment make_segment(std::string_view text) {
  // The view need not end in NUL, so the C string calls get a copy that does.
  const std::string terminated(text);
  // The mode tests read a C string, so they only apply to text without NUL bytes.
  if (terminated.find('\0') == std::string::npos) {
    // Digits also pass the alphanumeric test, so the denser numeric mode has to be tried first.
    if (qrcodegen::QrSegment::isNumeric(terminated.c_str())) {
      return qrcodegen::QrSegment::makeNumeric(terminated.c_str());
    }
    if (qrcodegen::QrSegment::isAlphanumeric(terminated.c_str())) {
      return qrcodegen::QrSegment::makeAlphanumeric(terminated.c_str());
    }
  }
  return qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::optional<QrSymbol> encode_qr_text(std::string_view text) {
  try {
    const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
        {make_segment(text)}, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, /*mask=*/-1, /*boostEcl=*/true);
    const int size = code.getSize();
    std::vector<bool> modules(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
      // Row by row, the order in which QrSymbol::dark computes its index.
      for (int x = 0; x < size; ++x) modules[static_cast<size_t>(y) * size + x] = code.getModule(x, y);
    }
    return QrSymbol(code.getVersion(), size, std::move(modules));
  } catch (const qrcodegen::data_too_long&) {
    return std::nullopt;
  }
}

}  // namespace quorvel
