/*
 * Turns the WebRTC stack's reports into one-shot events, and the session's waits on them into
 * results. The report functions set an event without waiting, so they can run on the stack's
 * threads; the wait functions suspend the session's task until a value, the limit or abandonment
 * comes, and translate that outcome into a value or a failure. Success and refusal of the
 * connection share one event, so a single wait settles on whichever was set first.
 */
#include "call/peer_events.h"

namespace quorvel {

std::string_view state_name(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return "New";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return "Connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return "Connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return "Disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return "Failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return "Closed";
  }
  // The switch has no default, so a value outside the enumerators ends here while a compiler can
  // still warn of an unhandled enumerator.
  return "Unspecified";
}

std::string_view state_name(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return "New";
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return "Gathering";
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return "Complete";
  }
  return "Unspecified";
}

void PeerEvents::report_gathering_state(GstWebRTCICEGatheringState state) {
  status_.print("ICE_GATHERING_STATE=", state_name(state));
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) gathering_complete.set({});
}

void PeerEvents::report_connection_state(GstWebRTCPeerConnectionState state) {
  status_.print("CONNECTION_STATE=", state_name(state));
  // Failed, Disconnected and Closed are printed but set nothing: a waiting task goes on until
  // Connected, a refusal, abandonment or its limit.
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) connection.set(Connection::Connected);
}

void PeerEvents::report_remote_track(std::shared_ptr<RemoteTrack> track) {
  status_.print("REMOTE_TRACK=OBSERVED");
  remote_track.set(std::move(track));
}

void PeerEvents::report_peer_refused() { connection.set(Connection::PeerRefused); }

void PeerEvents::report_peer_media() {
  // exchange returns the old flag, so when several threads report packets at once just one sees
  // false and sets the event.
  if (!peer_media_seen_.exchange(true)) peer_media.set(PeerMedia{});
}

asio::awaitable<Status> wait_gathered(PeerEvents& events,
                                      std::chrono::steady_clock::duration limit) {
  const auto gathered = co_await events.gathering_complete.wait(limit);
  if (!gathered && gathered.error() == Missed::TimeLimit) {
    co_return message_error(kGatherTimeout);
  }
  co_return Status{};
}

asio::awaitable<Status> wait_connected(PeerEvents& events,
                                       std::chrono::steady_clock::duration limit) {
  const auto connection = co_await events.connection.wait(limit);
  if (!connection) {
    if (connection.error() == Missed::TimeLimit)
      co_return message_error("WEBRTC_CONNECTION_TIMEOUT");
    co_return fail(ErrorKind::WebRtc, "the peer connection was released");
  }
  if (*connection == Connection::PeerRefused) co_return message_error(kPeerCertificateRefused);
  co_return Status{};
}

asio::awaitable<Result<std::shared_ptr<RemoteTrack>>> wait_remote_track(
    PeerEvents& events, std::chrono::steady_clock::duration limit) {
  auto track = co_await events.remote_track.wait(limit);
  if (!track) {
    co_return message_error(track.error() == Missed::TimeLimit ? "REMOTE_TRACK_TIMEOUT"
                                                               : "REMOTE_TRACK_CHANNEL_CLOSED");
  }
  // A null handle can be set too; making it a failure here means that success carries a track.
  if (!*track) co_return message_error("REMOTE_TRACK_CHANNEL_CLOSED");
  co_return std::move(*track);
}

void PeerEvents::abandon() {
  gathering_complete.abandon();
  connection.abandon();
  remote_track.abandon();
  peer_media.abandon();
}

}  // namespace quorvel
