// The state of a peer connection that webrtcbin's callbacks reach (on GLib's and GStreamer's
// threads), and the way callbacks hold it: each signal connection and pad probe keeps a shared
// handle, so the state lives until the last callback is gone. Internal to the peer connection.
#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call/event_handler.h"
#include "call/fingerprint.h"
#include "call/media_engine.h"
#include "call/outgoing_track.h"
#include "call/peer_connection.h"
#include "call/sdp.h"

namespace quorvel {

// What webrtcbin's callbacks reach: the handler, the remote track and the local SSRC.
struct PeerConnection::Shared {
  asio::strand<asio::thread_pool::executor_type> events;
  asio::any_io_executor executor;
  std::shared_ptr<PeerConnectionEvents> handler;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* rtpbin = nullptr;
  MediaEngine engine;
  InterceptorRegistry interceptors;
  std::shared_ptr<LocalTrack> track;
  GstElement* appsrc = nullptr;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  std::shared_ptr<OutgoingTrack> sink;
  // The Opus stream of the remote offer being answered, and the descriptions applied so far.
  std::optional<OpusAudio> offered;
  std::optional<std::string> local_sdp;
  std::optional<std::string> remote_sdp;
  std::atomic<std::uint32_t> local_ssrc{0};
  // The Opus payload type the other side sends with, once negotiated (-1: not yet).
  std::atomic<int> remote_payload_type{-1};
  std::atomic<std::shared_ptr<RemoteTrack>> remote_track;
  // The DTLS peer's authentication: the remote description's fingerprints (stored before that
  // description reaches the stack, so before any handshake), where the check stands, and the
  // stack's connected state held back until the check has passed.
  std::atomic<std::shared_ptr<const std::vector<Fingerprint>>> remote_fingerprints;
  std::shared_ptr<std::atomic<PeerCheck>> peer_check =
      std::make_shared<std::atomic<PeerCheck>>(PeerCheck::Pending);
  std::mutex connected_gate;
  bool stack_connected = false;       // under connected_gate
  bool connected_reported = false;    // under connected_gate
  GObject* dtls_transport = nullptr;  // a reference, once watched
  std::vector<std::pair<gpointer, gulong>> connections;
  bool closed = false;

  explicit Shared(asio::thread_pool& workers)
      : events(asio::make_strand(workers.get_executor())), executor(workers.get_executor()) {}

  // Runs `event` on the handler, on the workers, after the events posted before it.
  template <typename Event>
  void post(Event event) {
    asio::post(events, [handler = handler, event = std::move(event)]() { event(*handler); });
  }
};

using Shared = PeerConnection::Shared;

// The shared state travels to GLib callbacks as a heap copy of the shared handle.
inline gpointer hold(const std::shared_ptr<Shared>& shared) {
  return new std::shared_ptr<Shared>(shared);
}
inline void release(gpointer data, GClosure* = nullptr) {
  delete static_cast<std::shared_ptr<Shared>*>(data);
}
inline Shared& shared_of(gpointer data) { return **static_cast<std::shared_ptr<Shared>*>(data); }

template <typename Callback>
void connect(gpointer element, const char* signal, Callback callback,
             const std::shared_ptr<Shared>& shared) {
  const gulong id = g_signal_connect_data(element, signal, G_CALLBACK(callback), hold(shared),
                                          release, GConnectFlags{});
  shared->connections.emplace_back(element, id);
}

}  // namespace quorvel
