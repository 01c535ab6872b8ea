#include "inbound_introduction/inbound_introduction.h"

namespace quorvel {

Status run_present_role(const Platform&, const std::filesystem::path&) {
  return message_error("ROLE_NOT_AVAILABLE:present");
}
Status run_accept_role(const Platform&, const std::filesystem::path&) {
  return message_error("ROLE_NOT_AVAILABLE:accept");
}
Status run_decline_role(const Platform&, const std::filesystem::path&) {
  return message_error("ROLE_NOT_AVAILABLE:decline");
}

}  // namespace quorvel
