#include "call/stack_events.h"

namespace quorvel {

namespace {

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state{};
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  shared_of(data).events.report_gathering_state(state);
}

// The connected state counts only once the peer's certificate matched its description.
void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  Shared& shared = shared_of(data);
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    shared.pass_connection_gate(Shared::kStackConnected);
    return;
  }
  shared.events.report_connection_state(state);
}

}  // namespace

void connect_stack_events(GstElement* webrtc, SignalConnections& connections,
                          const std::shared_ptr<Shared>& shared) {
  connect(connections, webrtc, "notify::ice-gathering-state", on_gathering_state, shared);
  connect(connections, webrtc, "notify::connection-state", on_connection_state, shared);
}

}  // namespace quorvel
