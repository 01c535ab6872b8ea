// The peer connection's event handler: turns the end of ICE gathering, the connected state and
// the arrival of the remote track into signals for the call session, and prints the gathering and
// connection states. The stack calls it from its own threads (one at a time, in event order); it
// reaches the session only through two capacity-1 channels and one atomic flag, and takes no lock.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "call/remote_track.h"
#include "common/status_output.h"

namespace quorvel {

// The empty message that says gathering is complete.
struct GatheringComplete {};

using GatherCompleteChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, GatheringComplete)>;
using RemoteTrackChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<RemoteTrack>)>;

// The sending end of a channel: sends without waiting, and closes the channel when it is dropped
// so that the receiver sees it closed.
template <typename Channel>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&&) noexcept = default;
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (channel_) channel_->close();
  }

  // False when the channel is full or closed.
  template <typename... Args>
  bool try_send(Args&&... args) {
    return channel_->try_send(asio::error_code{}, std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<Channel> channel_;
};

// States as the stack reports them, in its order.
enum class PeerConnectionState {
  Unspecified,
  New,
  Connecting,
  Connected,
  Disconnected,
  Failed,
  Closed
};
enum class IceGatheringState { Unspecified, New, Gathering, Complete };
enum class SignalingState {
  Unspecified,
  Stable,
  HaveLocalOffer,
  HaveRemoteOffer,
  HaveLocalPranswer,
  HaveRemotePranswer,
  Closed
};
enum class IceConnectionState {
  Unspecified,
  New,
  Checking,
  Connected,
  Completed,
  Disconnected,
  Failed,
  Closed
};

std::string_view state_name(PeerConnectionState state);
std::string_view state_name(IceGatheringState state);

struct IceCandidateEvent {
  std::string candidate;
  unsigned mline_index = 0;
};

struct IceCandidateErrorEvent {
  std::string address;
  unsigned port = 0;
  std::string url;
  unsigned error_code = 0;
  std::string error_text;
};

struct DataChannelHandle {};

// The stack's peer-connection event interface, named after the W3C RTCPeerConnection events.
// Each operation returns without waiting for anything.
class PeerConnectionEvents {
 public:
  virtual ~PeerConnectionEvents() = default;
  virtual void on_negotiation_needed() = 0;
  virtual void on_ice_candidate(IceCandidateEvent candidate) = 0;
  virtual void on_ice_candidate_error(IceCandidateErrorEvent error) = 0;
  virtual void on_signaling_state_change(SignalingState state) = 0;
  virtual void on_ice_connection_state_change(IceConnectionState state) = 0;
  virtual void on_ice_gathering_state_change(IceGatheringState state) = 0;
  virtual void on_peer_connection_state_change(PeerConnectionState state) = 0;
  virtual void on_data_channel(std::shared_ptr<DataChannelHandle> channel) = 0;
  virtual void on_track(std::shared_ptr<RemoteTrack> track) = 0;
  // The DTLS peer's certificate does not match the remote description's fingerprint: the
  // connection never counts as connected, and nothing more is sent to or taken from that peer.
  virtual void on_peer_certificate_refused() = 0;
};

class Handler final : public PeerConnectionEvents {
 public:
  Handler(StatusSink& status, ChannelSender<GatherCompleteChannel> gather_complete_tx,
          ChannelSender<RemoteTrackChannel> remote_track_tx,
          std::shared_ptr<std::atomic<bool>> connected,
          std::shared_ptr<std::atomic<bool>> peer_refused = std::make_shared<std::atomic<bool>>())
      : status(status),
        gather_complete_tx(std::move(gather_complete_tx)),
        remote_track_tx(std::move(remote_track_tx)),
        connected(std::move(connected)),
        peer_refused(std::move(peer_refused)) {}

  void on_negotiation_needed() override {}
  void on_ice_candidate(IceCandidateEvent) override {}
  void on_ice_candidate_error(IceCandidateErrorEvent) override {}
  void on_signaling_state_change(SignalingState) override {}
  void on_ice_connection_state_change(IceConnectionState) override {}
  // Prints "ICE_GATHERING_STATE="; on Complete, signals the end of gathering.
  void on_ice_gathering_state_change(IceGatheringState state) override;
  // Prints "CONNECTION_STATE="; on Connected, sets `connected`.
  void on_peer_connection_state_change(PeerConnectionState state) override;
  void on_data_channel(std::shared_ptr<DataChannelHandle>) override {}
  // Prints "REMOTE_TRACK=OBSERVED" and passes the track on (dropped when one is still unread).
  void on_track(std::shared_ptr<RemoteTrack> track) override;
  // Sets `peer_refused`.
  void on_peer_certificate_refused() override;

  StatusSink& status;  // outlives the handler: the run's sink
  ChannelSender<GatherCompleteChannel> gather_complete_tx;
  ChannelSender<RemoteTrackChannel> remote_track_tx;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<std::atomic<bool>> peer_refused;
};

}  // namespace quorvel
