// The scan's test of a QR payload: over 65536 bytes is too large, otherwise it must be one JSON
// text. Checks: an accepted payload obeys the JSON grammar; whatever the introduction reader
// accepts passes the scan's test (the scan refuses only what is not JSON).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "fuzz_support.h"
#include "introductions/nyr_introduction.h"
#include "operator_introduction/camera_scan.h"

namespace fuzz = quorvel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const quorvel::Status checked = quorvel::check_scanned_payload(payload);
  if (size > 65536) {
    fuzz::check(!checked && checked.error().message == "QR_PAYLOAD_TOO_LARGE",
                "a payload over 65536 bytes was not refused as too large");
    return 0;
  }
  if (checked) {
    fuzz::check_json_text_accepted(payload, "{[\"-0123456789tfn", "scan payload test");
  } else {
    fuzz::check(checked.error().message == "QR_PAYLOAD_NOT_JSON",
                "a payload refused with another error", checked.error().message);
    fuzz::check(!quorvel::read_nyr_introduction(payload).has_value(),
                "the scan refused as not JSON a payload that the introduction reader accepts");
  }
  return 0;
}
