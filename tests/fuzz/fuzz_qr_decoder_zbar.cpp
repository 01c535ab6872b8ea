// The Windows QR decoder (zbar) on a grey image of any size and content, and what the scan does
// with the payload it yields: the Linux decoder's input and checks (qr_decoder_input.h), and one
// more: zbar reports only codes that decoded, so every candidate is a payload of bytes with no
// failure beside it (unless zbar itself failed: then that is the only candidate).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr_decoder_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = quorvel::fuzz;
  const std::vector<quorvel::QrCandidate> found = fuzz::decode_image_input(data, size);
  for (const quorvel::QrCandidate& candidate : found) {
    if (candidate.payload) {
      fuzz::check(candidate.failure.empty(), "a payload with a failure beside it",
                  candidate.failure);
    } else {
      fuzz::check(found.size() == 1 && candidate.failure.starts_with("reader failed: "),
                  "a candidate without a payload that is not the reader's own failure",
                  candidate.failure);
    }
  }
  fuzz::scan_first_payload(found);
  return 0;
}
