// webrtcbin's gathering and connection states, handed to the peer's events as the stack reports
// them (on its own thread, in order). The connected state goes through the peer's authentication
// (peer_authentication.h) first. The stack's other signals have no effect on the call and are not
// connected.
#pragma once

#include <memory>

#include "call/gst_handles.h"
#include "call/peer_shared.h"

namespace quorvel {

void connect_stack_events(GstElement* webrtc, SignalConnections& connections,
                          const std::shared_ptr<Shared>& shared);

}  // namespace quorvel
