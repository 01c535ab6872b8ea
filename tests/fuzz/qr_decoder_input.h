// What the QR decoder targets share (the Linux build's decoder, zxing-cpp then zbar, and the
// Windows build's, zbar alone). Input: the width as a 16-bit number, then the pixels; the height is
// what the pixels fill. Checks: the long-lived decoder the scan keeps finds what a new one finds on
// the same turn of its passes,
// and a declared size larger than the pixels given finds nothing; then what the scan does with the
// first payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "introductions/nyr_introduction.h"
#include "operator_introduction/camera_scan.h"
#include "scan/qr_decoder.h"

namespace quorvel::fuzz {

inline bool same_candidates(const std::vector<QrCandidate>& a, const std::vector<QrCandidate>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].payload != b[i].payload || a[i].failure != b[i].failure) return false;
  }
  return true;
}

// The input as a grey image: the width as a 16-bit number, then the pixels; the height is what
// the pixels fill.
struct ImageInput {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;
};

inline ImageInput image_input(const std::uint8_t* data, std::size_t size) {
  InputReader input(data, size);
  ImageInput image;
  image.width = input.u16();
  image.pixels = input.rest();
  image.height =
      image.width == 0
          ? 0
          : static_cast<int>(image.pixels.size() / static_cast<std::size_t>(image.width));
  return image;
}

// The candidates the decoders that make_decoder makes find in the image of the input, once the
// checks on sizes and on the decoder's state have held: the long-lived decoder the scan keeps
// (`long_lived`, one for every input as for every frame) finds what a new one finds on the same
// turn; nothing but the turn carries over from earlier inputs.
template <typename MakeDecoder>
std::vector<QrCandidate> decode_image_input(const std::uint8_t* data, std::size_t size,
                                            QrDecoder& long_lived, MakeDecoder make_decoder) {
  const ImageInput image = image_input(data, size);
  const std::size_t turn = long_lived.turn();
  std::vector<QrCandidate> found =
      long_lived.find_candidates(image.pixels, image.width, image.height);
  check(long_lived.turn() == turn + 1, "a call did not take exactly one turn");
  const std::unique_ptr<QrDecoder> fresh = make_decoder();
  check(same_candidates(
            found, fresh->find_candidates_on_turn(image.pixels, image.width, image.height, turn)),
        "the long-lived decoder found other codes than a new one on the same turn");
  if (image.width > 0) {
    check(long_lived.find_candidates(image.pixels, image.width, image.height + 1).empty(),
          "codes found in an image larger than its pixels");
  }
  return found;
}

// What the scan does with the first payload: its JSON test, then the introduction reader.
inline void scan_first_payload(const std::vector<QrCandidate>& found) {
  if (const std::optional<std::string> payload = first_payload(found)) {
    check(!payload->empty(), "an empty first payload");
    if (check_scanned_payload(*payload)) (void)read_nyr_introduction(*payload);
  }
}

}  // namespace quorvel::fuzz
