// The DTLS peer's authentication, connected to webrtcbin: once the remote description's
// fingerprints are stored in the shared state, the certificate that the peer presents in the
// handshake is compared with them on the DTLS threads as soon as the handshake has it (before the
// SRTP keys are derived). A match lets the connected state through (held back until then); a
// mismatch ends the connection as refused, and nothing more is sent to or taken from that peer.
#pragma once

#include <memory>

#include "call/gst_handles.h"
#include "call/peer_shared.h"

namespace quorvel {

// Starts watching the DTLS transport of the audio transceiver (the bundle's only one) once the
// stack has made it: returns the transport, or null while there is none yet.
GObjectHandle<GObject> watch_dtls_transport(GstWebRTCRTPTransceiver* transceiver,
                                            SignalConnections& connections,
                                            const std::shared_ptr<Shared>& shared);

// Watches every DTLS decoder that the stack builds inside `webrtc` for the peer's certificate;
// connected once, before any description is applied.
void watch_dtls_decoders(GstElement* webrtc, SignalConnections& connections,
                         const std::shared_ptr<Shared>& shared);

}  // namespace quorvel
