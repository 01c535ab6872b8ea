// The state of a peer connection that webrtcbin's callbacks reach (on GLib's and GStreamer's
// threads), and the way callbacks hold it: each signal connection and pad probe keeps a shared
// handle, so the state lives until the last callback is gone. All of it is fixed at construction
// or atomic; the rest of the connection belongs to the session's thread. Internal to the peer
// connection.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>

#include "call/peer_authentication.h"
#include "call/peer_connection.h"
#include "call/peer_events.h"

namespace quorvel {

struct PeerConnection::Shared {
  Shared(StatusSink& status, const asio::any_io_executor& session) : events(status, session) {}

  PeerEvents events;
  std::atomic<std::uint32_t> local_ssrc{0};
  // The Opus payload type the other side sends with, once negotiated (-1: not yet).
  std::atomic<int> remote_payload_type{-1};
  std::atomic<std::shared_ptr<RemoteTrack>> remote_track;
  // Shared with the outgoing track.
  const std::shared_ptr<PeerAuthentication> authentication = std::make_shared<PeerAuthentication>();

  // Hands what the authentication learnt to the events the session awaits.
  void report(PeerAuthentication::Outcome outcome) {
    if (outcome == PeerAuthentication::Outcome::Connected) {
      events.report_connection_state(GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
    } else if (outcome == PeerAuthentication::Outcome::Refused) {
      events.report_peer_refused();
    }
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

// Connects `callback` to the signal of `instance`, holding the shared state while connected.
template <typename Callback>
void connect(SignalConnections& connections, gpointer instance, const char* signal,
             Callback callback, const std::shared_ptr<Shared>& shared) {
  connections.connect(instance, signal, G_CALLBACK(callback), hold(shared), release);
}

}  // namespace quorvel
