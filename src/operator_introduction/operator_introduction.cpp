#include "operator_introduction/operator_introduction.h"

namespace quorvel {

asio::awaitable<Status> run_add_intercom_role(const Platform&) {
  co_return message_error("ROLE_NOT_AVAILABLE:add-intercom");
}
Status run_scan_intercom_role(const Platform&) {
  return message_error("ROLE_NOT_AVAILABLE:scan-intercom");
}

}  // namespace quorvel
