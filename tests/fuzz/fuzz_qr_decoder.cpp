// The QR decoder on a grey image of any size and content, and what the scan does with the
// payload it yields (input and checks in qr_decoder_input.h).
#include <cstddef>
#include <cstdint>

#include "qr_decoder_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fuzz::scan_first_payload(quorvel::fuzz::decode_image_input(data, size));
  return 0;
}
