// The frame-file name parser against a plain reading of the rule <anything>-<W>x<H>.<format>:
// the extension after the last dot is a format name, the size after the last dash before it,
// W and H are 1 to 5 decimal digits naming a positive number.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/camera_frame_files.h"
#include "scan/grey_frame.h"

namespace {

namespace fuzz = quorvel::fuzz;
using quorvel::FrameFileName;

// Leading zeros count towards the five digits but are otherwise accepted: "00640" gives 640, while
// "0" and "000640" are refused. The length limit also keeps value at 99999 or less, so the sum
// cannot overflow.
std::optional<int> side(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// Cuts from the right, so dots and dashes in the leading part do no harm: "a.b-c-640x480.<format>"
// has the stem "a.b-c-640x480" and the size "640x480". The leading part may be empty.
std::optional<FrameFileName> reference(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view size = stem.substr(dash + 1);
  // A second x ends up in the height, where side refuses it: "640x480x2" leaves "480x2".
  const std::size_t cross = size.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  const std::optional<int> width = side(size.substr(0, cross));
  const std::optional<int> height = side(size.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  for (const quorvel::FrameFormat format :
       {quorvel::FrameFormat::Mjpeg, quorvel::FrameFormat::Yuyv, quorvel::FrameFormat::Nv12,
        quorvel::FrameFormat::Gray, quorvel::FrameFormat::RawRgb, quorvel::FrameFormat::RawBgr}) {
    // The match is exact, case included, and the spelling comes from frame_format_name, so a
    // format missing from the list above would be refused here.
    if (name.substr(dot + 1) == quorvel::frame_format_name(format)) {
      return FrameFileName{*width, *height, format};
    }
  }
  return std::nullopt;
}

}  // namespace

// The input is used as raw bytes with an explicit length, so names with embedded zero bytes are
// tried too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<FrameFileName> parsed = quorvel::parse_frame_file_name(name);
  const std::optional<FrameFileName> expected = reference(name);
  // Presence is compared first because the next check dereferences expected whenever parsed holds
  // a value.
  fuzz::check(parsed.has_value() == expected.has_value(),
              "the name parser and the plain reading disagree on whether the name fits", name);
  if (parsed) {
    fuzz::check(parsed->width == expected->width && parsed->height == expected->height &&
                    parsed->format == expected->format,
                "the name parser read another size or format", name);
  }
  return 0;
}
