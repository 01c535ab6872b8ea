// One camera frame of any format, declared size and bytes, decoded to grey. Checks: a raw frame
// decodes exactly when its size is usable and its bytes suffice, to the grey of the plain
// equations; an MJPEG frame decodes to its declared size, and alike by a second decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "grey_reference.h"
#include "scan/grey_frame.h"

namespace fuzz = quorvel::fuzz;
using quorvel::FrameFormat;
using quorvel::GreyImage;
using quorvel::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const fuzz::FrameHeader header = fuzz::read_frame_header(input);
  if (!fuzz::cheap_enough(header)) return 0;
  const std::span<const std::uint8_t> bytes = input.rest();
  const quorvel::CameraFrame frame = fuzz::frame_of(header, bytes);

  quorvel::GreyFrameDecoder decoder;
  const Result<GreyImage> grey = decoder.decode(frame);
  if (!fuzz::usable_size(header.width, header.height)) {
    fuzz::check(!grey.has_value(), "a frame of an unusable size was decoded");
    return 0;
  }
  if (grey) {
    fuzz::check(grey->width == header.width && grey->height == header.height &&
                    grey->pixels.size() == static_cast<std::size_t>(header.width) *
                                               static_cast<std::size_t>(header.height),
                "a grey image of another size than the frame's");
  } else {
    fuzz::check(grey.error().kind == quorvel::ErrorKind::Camera && !grey.error().message.empty(),
                "a frame failed without a camera error");
  }
  if (header.format == FrameFormat::Mjpeg) {
    quorvel::GreyFrameDecoder second;
    const Result<GreyImage> again = second.decode(frame);
    fuzz::check(
        again.has_value() == grey.has_value() &&
            (grey ? again->pixels == grey->pixels : again.error().message == grey.error().message),
        "one MJPEG frame decoded two ways");
    return 0;
  }
  const bool enough = bytes.size() >= fuzz::needed_bytes(header);
  fuzz::check(
      grey.has_value() == enough, "decoded a frame with too few bytes, or refused one with enough",
      std::string(quorvel::frame_format_name(header.format)) + " " + std::to_string(header.width) +
          "x" + std::to_string(header.height) + ", " + std::to_string(bytes.size()) + " bytes");
  if (grey) {
    fuzz::check(grey->pixels == fuzz::reference_grey(header, bytes),
                "grey pixels differ from the plain equations",
                quorvel::frame_format_name(header.format));
  }
  return 0;
}
