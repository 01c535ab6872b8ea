/*
 * Reports connection events as status lines and passes on the few that the session waits for. The
 * gathering, connection and track callbacks print first and signal second, so the line goes to the
 * sink before the session can react. What try_send returns is ignored, so a full or closed channel
 * never holds up the stack's thread.
 */
#include "call/event_handler.h"

namespace quorvel {

std::string_view state_name(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::Unspecified:
      return "Unspecified";
    case PeerConnectionState::New:
      return "New";
    case PeerConnectionState::Connecting:
      return "Connecting";
    case PeerConnectionState::Connected:
      return "Connected";
    case PeerConnectionState::Disconnected:
      return "Disconnected";
    case PeerConnectionState::Failed:
      return "Failed";
    case PeerConnectionState::Closed:
      return "Closed";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to the enum.
  return "Unspecified";
}

std::string_view state_name(IceGatheringState state) {
  switch (state) {
    case IceGatheringState::Unspecified:
      return "Unspecified";
    case IceGatheringState::New:
      return "New";
    case IceGatheringState::Gathering:
      return "Gathering";
    case IceGatheringState::Complete:
      return "Complete";
  }
  return "Unspecified";
}

void Handler::on_ice_gathering_state_change(IceGatheringState state) {
  status.print("ICE_GATHERING_STATE=", state_name(state));
  if (state == IceGatheringState::Complete) gather_complete_tx.try_send(GatheringComplete{});
}

void Handler::on_peer_connection_state_change(PeerConnectionState state) {
  status.print("CONNECTION_STATE=", state_name(state));
  // No state clears the flag, so after a later Disconnected or Failed it still says that the call
  // was connected once.
  if (state == PeerConnectionState::Connected) connected->store(true, std::memory_order_seq_cst);
}

void Handler::on_track(std::shared_ptr<RemoteTrack> track) {
  status.print("REMOTE_TRACK=OBSERVED");
  remote_track_tx.try_send(std::move(track));  // full or closed: the track is released here
}

void Handler::on_peer_certificate_refused() {
  peer_refused->store(true, std::memory_order_seq_cst);
}

}  // namespace quorvel
