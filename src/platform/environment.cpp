#include "platform/environment.h"

#include "common/text.h"

namespace quorvel {

Result<std::filesystem::path> local_data_root(const Environment& environment) {
  const std::optional<std::string> base = environment.get("LOCALAPPDATA");
  // The stores need a full path: an empty value counts as unset (as Windows has it), and a
  // relative one would put them under whatever the working folder happens to be.
  if (!base || is_blank(*base)) return message_error("LOCALAPPDATA_NOT_AVAILABLE");
  const std::optional<std::filesystem::path> root = full_path_from_utf8(*base);
  if (!root) return message_error("LOCALAPPDATA_NOT_AVAILABLE");
  return *root / "Quorvel";
}

Result<std::string> local_seat_id(const Environment& environment) {
  std::optional<std::string> seat = environment.get("QUORVEL_SEAT_ID");
  if (!seat || is_blank(*seat)) return message_error("LOCAL_SEAT_ID_NOT_AVAILABLE");
  // The seat identifier goes into JSON records and requests, which hold only Unicode text.
  if (!is_valid_utf8(*seat)) {
    return message_error("LOCAL_SEAT_ID_NOT_AVAILABLE: QUORVEL_SEAT_ID is not valid UTF-8");
  }
  return std::move(*seat);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quorvel
