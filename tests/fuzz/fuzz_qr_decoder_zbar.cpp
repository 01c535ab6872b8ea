// The Windows build's QR decoding (zbar alone, in the scan's passes) on a grey image of any size
// and content, and what the scan does with the payload it yields: the Linux decoder's input and
// checks (qr_decoder_input.h), and one more on the zbar reader itself: zbar reports only codes
// that decoded, so every candidate is a payload of bytes with no failure beside it (unless zbar
// itself failed: then that is the only candidate).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qr_decoder_input.h"

namespace {

std::unique_ptr<quorvel::QrDecoder> make_zbar_decoder() {
  std::vector<std::unique_ptr<quorvel::QrReader>> readers;
  readers.push_back(quorvel::make_zbar_qr_reader());
  return std::make_unique<quorvel::QrDecoder>(std::move(readers));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fuzz = quorvel::fuzz;
  const fuzz::ImageInput image = fuzz::image_input(data, size);
  static const std::unique_ptr<quorvel::QrReader> reader = quorvel::make_zbar_qr_reader();
  const std::vector<quorvel::QrCandidate> read_alone =
      reader->find_candidates(image.pixels, image.width, image.height);
  for (const quorvel::QrCandidate& candidate : read_alone) {
    if (candidate.payload) {
      fuzz::check(candidate.failure.empty(), "a payload with a failure beside it",
                  candidate.failure);
    } else {
      fuzz::check(read_alone.size() == 1 && candidate.failure.starts_with("reader failed: "),
                  "a candidate without a payload that is not the reader's own failure",
                  candidate.failure);
    }
  }
  static const std::unique_ptr<quorvel::QrDecoder> long_lived = make_zbar_decoder();
  fuzz::scan_first_payload(fuzz::decode_image_input(data, size, *long_lived, make_zbar_decoder));
  return 0;
}
