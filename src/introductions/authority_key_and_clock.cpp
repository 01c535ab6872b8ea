#include "introductions/authority_key_and_clock.h"

#include <algorithm>
#include <chrono>

#include "build_settings.h"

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

bool is_file_name_safe(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (const char c : identifier) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!safe) return false;
  }
  return true;
}

}  // namespace quorvel
