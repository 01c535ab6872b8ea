// The scan's QR decoder with the Linux build's readers (zxing-cpp, then zbar) and all its passes
// (half resolution, sharpening; the first on every input, one other in turn on every other
// input) on a grey image of any size and content, and what the scan does with the payload it
// yields (input and checks in qr_decoder_input.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qr_decoder_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quorvel::QrDecoder long_lived;
  quorvel::fuzz::scan_first_payload(quorvel::fuzz::decode_image_input(
      data, size, long_lived, [] { return std::make_unique<quorvel::QrDecoder>(); }));
  return 0;
}
