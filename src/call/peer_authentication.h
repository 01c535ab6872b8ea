// The DTLS peer's authentication, connected to webrtcbin: once the remote description's
// fingerprints are stored in the shared state, the certificate that the peer presents in the
// handshake is compared with them on the DTLS threads as soon as the transport has it. A match
// lets the connected state through (held back until then); a mismatch is reported to the handler
// and nothing more is sent to or taken from that peer.
#pragma once

#include <memory>

#include "call/peer_shared.h"

namespace quorvel {

// Reports the connected state to the handler.
void post_connected(Shared& shared);

// Starts watching the audio transceiver's DTLS transport once the stack has made it.
void watch_dtls_transport(const std::shared_ptr<Shared>& shared);

}  // namespace quorvel
