// What the ICE agent inside webrtcbin reports about a connection: the candidate types of the pair
// it selected (host, srflx, prflx or relay), so that an operator sees whether audio goes through
// the relay. Read from the session's task; the agent guards its own state.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>

namespace quorvel {

struct SelectedPair {
  std::string local_type;
  std::string remote_type;
};

// The selected pair of the transport under `dtls_transport` (a GstWebRTCDTLSTransport), or
// nothing before one is selected.
std::optional<SelectedPair> selected_pair(GstElement* webrtc, GObject* dtls_transport);

}  // namespace quorvel
