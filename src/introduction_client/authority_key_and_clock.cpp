// The authority's built-in public key, the clock, the file-name test and create-new writing:
// the small operations every introduction flow shares.
#include <algorithm>
#include <chrono>

#include "build_settings.h"
#include "introduction_client/introduction_client.h"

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

Status write_new_file(FileSystem& files, const std::filesystem::path& path, std::string_view bytes) {
  return files.write_new_file(path, bytes);
}

}  // namespace quorvel
