// The peer connection of the call, built on GStreamer's webrtcbin (ICE by libnice, DTLS-SRTP):
// one audio transceiver fed by the local track, offer/answer with complete (non-trickled)
// descriptions, and the remote track. Its operations are called from the call session's task;
// webrtcbin runs its own threads, and every event reaches the handler on the runtime's workers,
// one at a time and in order.
//
// The peer's DTLS certificate is checked against the remote description's fingerprint
// (peer_authentication.h); incoming packets are tapped before the RTP session (incoming_tap.h).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/event_handler.h"
#include "call/media_engine.h"
#include "call/sdp.h"
#include "call/signalling.h"
#include "common/error.h"

namespace quorvel {

struct IceServer {
  std::vector<std::string> urls;  // "stun:host:port"
  std::string username;
  std::string credential;
};

struct Configuration {
  std::vector<IceServer> ice_servers;
};

// The IPv4 addresses of the machine's interfaces that the ICE agent gathers on.
using HostAddresses = std::function<std::vector<std::string>()>;

class PeerConnection {
 public:
  // Starts a peer connection whose events go to `handler` (on the workers). At most one STUN
  // server; the only bind address understood is "0.0.0.0:0" (every IPv4 interface of
  // `host_addresses`, system ports).
  static Result<std::unique_ptr<PeerConnection>> build(
      const Configuration& configuration, MediaEngine engine, InterceptorRegistry interceptors,
      std::shared_ptr<PeerConnectionEvents> handler, const std::vector<std::string>& bind_addresses,
      asio::thread_pool& workers, const HostAddresses& host_addresses);

  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  // Releases the connection (and with it the handler) without an orderly close.
  ~PeerConnection();

  // Adds the track as the sending side of a send-and-receive audio transceiver.
  Status add_track(const std::shared_ptr<LocalTrack>& track);

  asio::awaitable<Result<SessionDescription>> create_offer();
  asio::awaitable<Result<SessionDescription>> create_answer();
  asio::awaitable<Status> set_local_description(const SessionDescription& description);
  // The current local description with the candidates gathered so far, or nothing.
  std::optional<SessionDescription> local_description() const;
  // Applying a description in which the other side sends audio announces the remote track.
  asio::awaitable<Status> set_remote_description(const SessionDescription& description);

  Status close();

  struct Shared;

 private:
  PeerConnection() = default;
  asio::awaitable<Result<SessionDescription>> create_description(const char* signal,
                                                                 const char* reply_field);

  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
