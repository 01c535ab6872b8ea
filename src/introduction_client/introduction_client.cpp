#include "introduction_client/introduction_client.h"

namespace quorvel {

asio::awaitable<Status> run_introduction_role(const Platform&) {
  co_return message_error("ROLE_NOT_AVAILABLE:introduction");
}

}  // namespace quorvel
