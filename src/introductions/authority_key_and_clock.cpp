#include "introductions/authority_key_and_clock.h"

#include <algorithm>
#include <chrono>

#include "build_settings.h"
#include "common/text.h"

namespace quorvel {

Result<PublicKey> introduction_public_key() {
  Result<std::vector<std::uint8_t>> decoded =
      decode_base64_strict(build_settings::kAuthorityPublicKey);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  PublicKey key{};
  if (decoded->size() != key.size()) return message_error("INTRODUCTION_PUBLIC_KEY_LENGTH_INVALID");
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

Result<std::uint64_t> unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return fail(ErrorKind::Clock, "system clock is set before 1970-01-01 00:00:00 UTC");
  }
  // duration_cast rounds toward zero, which is down for a time after the epoch.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

namespace {

// Windows opens a device, not a file, for these names in any letter case (and with any
// extension, which the character rule below already excludes).
bool is_windows_device_name(std::string_view name) {
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equal_ignoring_ascii_case(name, device)) return true;
  }
  if (name.size() != 4 || name[3] < '0' || name[3] > '9') return false;
  return equal_ignoring_ascii_case(name.substr(0, 3), "COM") ||
         equal_ignoring_ascii_case(name.substr(0, 3), "LPT");
}

}  // namespace

bool is_file_name_safe(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (const char c : identifier) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!safe) return false;
  }
  // The same answer on every platform, so a store never holds a name one of them cannot open.
  return !is_windows_device_name(identifier);
}

}  // namespace quorvel
