// The scan-intercom role's own steps around the scanner (platform/qr_scanner.h): the checks of a
// scanned payload, the scan file's name and the consent box's text. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

// The payload checks after capture: "QR_PAYLOAD_TOO_LARGE" above 65536 bytes, "QR_PAYLOAD_NOT_JSON"
// unless the bytes are one complete JSON text with nothing but white space after it.
Status check_scanned_payload(std::string_view payload);

// "scan-" + a random version-4 UUID in lower-case hyphenated form + ".json".
Result<std::string> new_scan_file_name();

// The consent box's text for an introduction.
std::string consent_text(std::string_view from_seat_id, std::string_view introduction_id);

}  // namespace quorvel
