// The Windows QR decoder (zbar) on a grey image of any size and content, and what the scan does
// with the payload it yields; the same input as the Linux decoder's target: the width as a 16-bit
// number, then the pixels; the height is what the pixels fill. Checks: the long-lived decoder the
// scan keeps finds what a new one finds, a declared size larger than the pixels given finds
// nothing, and zbar reports only codes that decoded, so every candidate is a payload of bytes
// with no failure beside it (unless zbar itself failed: then that is the only candidate).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "introductions/nyr_introduction.h"
#include "operator_introduction/camera_scan.h"
#include "scan/qr_decoder.h"

namespace {

namespace fuzz = quorvel::fuzz;
using quorvel::QrCandidate;

bool same(const std::vector<QrCandidate>& a, const std::vector<QrCandidate>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].payload != b[i].payload || a[i].failure != b[i].failure) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const int width = input.u16();
  const std::span<const std::uint8_t> pixels = input.rest();
  const int height =
      width == 0 ? 0 : static_cast<int>(pixels.size() / static_cast<std::size_t>(width));

  static const quorvel::QrDecoder long_lived;  // one decoder for every input, as for every frame
  const std::vector<QrCandidate> found = long_lived.find_candidates(pixels, width, height);
  const quorvel::QrDecoder fresh;
  fuzz::check(same(found, fresh.find_candidates(pixels, width, height)),
              "the long-lived decoder found other codes than a new one");
  if (width > 0) {
    fuzz::check(long_lived.find_candidates(pixels, width, height + 1).empty(),
                "codes found in an image larger than its pixels");
  }
  for (const QrCandidate& candidate : found) {
    if (candidate.payload) {
      fuzz::check(candidate.failure.empty(), "a payload with a failure beside it",
                  candidate.failure);
    } else {
      fuzz::check(found.size() == 1 && candidate.failure.starts_with("reader failed: "),
                  "a candidate without a payload that is not the reader's own failure",
                  candidate.failure);
    }
  }

  // What the scan does with the first payload: its JSON test, then the introduction reader.
  if (const std::optional<std::string> payload = quorvel::first_payload(found)) {
    fuzz::check(!payload->empty(), "an empty first payload");
    if (quorvel::check_scanned_payload(*payload)) (void)quorvel::read_nyr_introduction(*payload);
  }
  return 0;
}
