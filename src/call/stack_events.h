// webrtcbin's signals and state changes, turned into the handler's events: each is posted to the
// handler on the workers, in order. The connected state goes through the peer's authentication
// (peer_authentication.h) first.
#pragma once

#include <memory>

#include "call/peer_shared.h"

namespace quorvel {

void connect_stack_events(const std::shared_ptr<Shared>& shared);

}  // namespace quorvel
