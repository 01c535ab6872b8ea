#include "call/call_session.h"

namespace quorvel {

asio::awaitable<Status> run_call_role(Runtime&, const Platform&, std::string role) {
  co_return message_error("ROLE_NOT_AVAILABLE:" + role);
}

}  // namespace quorvel
