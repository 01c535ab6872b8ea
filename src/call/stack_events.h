// What the call takes from webrtcbin's signals, as the stack reports it (on its own threads, in
// order): the gathering and connection states, handed to the peer's events, and the DTLS peer's
// certificate, handed to the peer's authentication (peer_authentication.h) as soon as the
// handshake has it (before the SRTP keys are derived). The connected state goes through that
// authentication's gate. The stack's other signals have no effect on the call and are not
// connected.
#pragma once

#include <memory>

#include "call/gst_handles.h"
#include "call/peer_shared.h"

namespace quorvel {

// The gathering and connection states, and every DTLS decoder that the stack builds inside
// `webrtc`; connected once, before any description is applied.
void connect_stack_events(GstElement* webrtc, SignalConnections& connections,
                          const std::shared_ptr<Shared>& shared);

// Starts watching the DTLS transport of the audio transceiver (the bundle's only one) once the
// stack has made it: returns the transport, or null while there is none yet.
GObjectHandle<GObject> watch_dtls_transport(GstWebRTCRTPTransceiver* transceiver,
                                            SignalConnections& connections,
                                            const std::shared_ptr<Shared>& shared);

}  // namespace quorvel
