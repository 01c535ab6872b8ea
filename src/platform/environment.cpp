#include "platform/environment.h"

#include "common/text.h"

namespace quorvel {

Result<std::filesystem::path> local_data_root(const Environment& environment) {
  const std::optional<std::string> base = environment.get("LOCALAPPDATA");
  if (!base) return message_error("LOCALAPPDATA_NOT_AVAILABLE");
  return path_from_utf8(*base) / "Quorvel";
}

Result<std::string> local_seat_id(const Environment& environment) {
  std::optional<std::string> seat = environment.get("QUORVEL_SEAT_ID");
  if (!seat || is_blank(*seat)) return message_error("LOCAL_SEAT_ID_NOT_AVAILABLE");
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
