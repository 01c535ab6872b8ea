#include "call/stack_events.h"

#include "call/peer_authentication.h"

namespace quorvel {

namespace {

PeerConnectionState from_gst(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::Closed;
  }
  return PeerConnectionState::Unspecified;
}

IceGatheringState from_gst(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::Complete;
  }
  return IceGatheringState::Unspecified;
}

SignalingState from_gst(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Unspecified;
}

IceConnectionState from_gst(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::Unspecified;
}

void on_negotiation_needed(GstElement*, gpointer data) {
  shared_of(data).post([](PeerConnectionEvents& h) { h.on_negotiation_needed(); });
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  shared_of(data).post([event = IceCandidateEvent{candidate ? candidate : "", mline}](
                           PeerConnectionEvents& h) { h.on_ice_candidate(event); });
}

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state{};
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  shared_of(data).post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_ice_gathering_state_change(state);
  });
}

// The connected state counts only once the peer's certificate matched its description.
void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  Shared& shared = shared_of(data);
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    const std::lock_guard lock(shared.connected_gate);
    shared.stack_connected = true;
    if (shared.peer_check->load() != PeerCheck::Verified || shared.connected_reported) return;
    shared.connected_reported = true;
    post_connected(shared);
    return;
  }
  shared.post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_peer_connection_state_change(state);
  });
}

void on_signaling_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCSignalingState state{};
  g_object_get(webrtc, "signaling-state", &state, nullptr);
  shared_of(data).post(
      [state = from_gst(state)](PeerConnectionEvents& h) { h.on_signaling_state_change(state); });
}

void on_ice_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEConnectionState state{};
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  shared_of(data).post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_ice_connection_state_change(state);
  });
}

void on_data_channel(GstElement*, GObject*, gpointer data) {
  shared_of(data).post(
      [](PeerConnectionEvents& h) { h.on_data_channel(std::make_shared<DataChannelHandle>()); });
}

}  // namespace

void connect_stack_events(const std::shared_ptr<Shared>& shared) {
  connect(shared->webrtc, "on-negotiation-needed", on_negotiation_needed, shared);
  connect(shared->webrtc, "on-ice-candidate", on_ice_candidate, shared);
  connect(shared->webrtc, "on-data-channel", on_data_channel, shared);
  connect(shared->webrtc, "notify::ice-gathering-state", on_gathering_state, shared);
  connect(shared->webrtc, "notify::connection-state", on_connection_state, shared);
  connect(shared->webrtc, "notify::signaling-state", on_signaling_state, shared);
  connect(shared->webrtc, "notify::ice-connection-state", on_ice_connection_state, shared);
}

}  // namespace quorvel
