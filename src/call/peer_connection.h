// The peer connection of the call, built on GStreamer's webrtcbin (ICE by libnice, DTLS-SRTP):
// one audio transceiver fed by the local track, offer/answer with complete (non-trickled)
// descriptions, and the remote track. Its operations are called from the call session's task;
// webrtcbin runs its own threads, whose callbacks hand the session's events (peer_events.h)
// straight to the awaitables the session waits on. It owns its GStreamer objects and signal
// connections, and releases them when it is destroyed.
//
// The peer's DTLS certificate is checked against the remote description's fingerprint
// (peer_authentication.h, fed by stack_events.h); incoming packets are tapped before the RTP
// session (incoming_tap.h).
#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call/audio_track.h"
#include "call/call_diagnosis.h"
#include "call/gst_handles.h"
#include "call/ice_report.h"
#include "call/outgoing_track.h"
#include "call/peer_events.h"
#include "call/sdp.h"
#include "call/signalling.h"
#include "call/turn_relay.h"
#include "common/error.h"

namespace quorvel {

struct IceServer {
  std::vector<std::string> urls;  // "stun:host:port"
  std::string username;
  std::string credential;
};

struct Configuration {
  std::vector<IceServer> ice_servers;
  // A TURN relay beside the STUN server, used by both roles.
  std::optional<TurnRelay> turn_relay;
  // Where the ICE agent's reports are noted for a failed call's diagnosis, if anywhere.
  std::shared_ptr<CallRecord> record;
};

// The IPv4 addresses of the machine's interfaces that the ICE agent gathers on.
using HostAddresses = std::function<std::vector<std::string>()>;

class PeerConnection {
 public:
  // Starts a peer connection whose state lines go to `status` and whose events are awaited on
  // `session`; the stack's replies are taken on `workers`. At most one STUN server; the only bind
  // address understood is "0.0.0.0:0" (every IPv4 interface of `host_addresses`, system ports).
  static Result<std::unique_ptr<PeerConnection>> build(
      const Configuration& configuration, StatusSink& status, const asio::any_io_executor& session,
      const std::vector<std::string>& bind_addresses, asio::thread_pool& workers,
      const HostAddresses& host_addresses);

  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  // Releases the connection without an orderly close; a task still awaiting one of its events
  // sees it abandoned.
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

  // The events the session awaits.
  PeerEvents& events();
  // Whether this side is the DTLS client of the handshake (false before there is a transport).
  bool dtls_client() const;
  // The candidate types of the pair the ICE agent selected, once it has selected one.
  std::optional<SelectedPair> selected_pair() const;

  struct Shared;

 private:
  PeerConnection(StatusSink& status, const asio::any_io_executor& session,
                 asio::thread_pool& workers);
  asio::awaitable<Result<SessionDescription>> create_description(const char* signal,
                                                                 const char* reply_field);
  Status prefer_offered_codec(const OpusAudio& offered);
  bool transceiver_sends() const;
  void update_sending(bool answer_is_local);
  void watch_dtls_transport();

  // Declared first, released last: the pipeline and the references into it.
  GstHandle<GstElement> pipeline_;
  GstHandle<GstElement> rtpbin_;
  GstHandle<GstWebRTCRTPTransceiver> transceiver_;
  GObjectHandle<GObject> dtls_transport_;
  GstElement* webrtc_ = nullptr;  // the pipeline's
  GstElement* appsrc_ = nullptr;  // the pipeline's
  std::shared_ptr<Shared> shared_;
  // Released before the objects they are connected to.
  SignalConnections connections_;

  // The session's thread alone.
  asio::any_io_executor replies_;  // where the stack's promise replies are taken
  std::shared_ptr<LocalTrack> track_;
  std::shared_ptr<OutgoingTrack> outgoing_;
  // The Opus stream of the remote offer being answered, and the descriptions applied so far.
  std::optional<OpusAudio> offered_;
  SdpMessagePtr local_sdp_;
  SdpMessagePtr remote_sdp_;
  bool closed_ = false;
  // Only a relay holds allocations that must be freed when the connection closes.
  bool relay_configured_ = false;
};

}  // namespace quorvel
