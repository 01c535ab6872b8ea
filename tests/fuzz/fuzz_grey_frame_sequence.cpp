// A sequence of camera frames through one decoder, as the scan feeds it frame after frame, each
// frame also decoded by a decoder of its own. Check: a frame's grey image (or failure) does not
// depend on the frames before it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "grey_reference.h"
#include "scan/grey_frame.h"

namespace fuzz = quorvel::fuzz;
using quorvel::GreyImage;
using quorvel::Result;

// Input: up to 8 frames, each a header (format, width, height), a 16-bit byte count and the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  quorvel::GreyFrameDecoder long_lived;
  for (int index = 0; index < 8 && !input.empty(); ++index) {
    const fuzz::FrameHeader header = fuzz::read_frame_header(input);
    const std::span<const std::uint8_t> bytes = input.take(input.u16());
    if (!fuzz::cheap_enough(header)) continue;
    const quorvel::CameraFrame frame = fuzz::frame_of(header, bytes);
    const Result<GreyImage> in_sequence = long_lived.decode(frame);
    quorvel::GreyFrameDecoder fresh;
    const Result<GreyImage> alone = fresh.decode(frame);
    const std::string which =
        "frame " + std::to_string(index) + " (" + quorvel::frame_format_name(header.format) + ")";
    fuzz::check(in_sequence.has_value() == alone.has_value(),
                "a frame decodes or fails depending on the frames before it", which);
    if (alone) {
      fuzz::check(in_sequence->pixels == alone->pixels,
                  "a frame decodes to another picture after other frames", which);
    } else {
      fuzz::check(in_sequence.error().message == alone.error().message,
                  "a frame fails differently after other frames", which);
    }
  }
  return 0;
}
