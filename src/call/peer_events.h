// The events of a peer connection that the call session awaits: the end of ICE gathering, the
// connection (or the refusal of the DTLS peer) and the remote track. webrtcbin's callbacks print
// the gathering and connection states and hand each event straight to its awaitable, from their
// own threads and without waiting; the session awaits each on its own executor, with a time
// limit. Everything here is fixed at construction or internally synchronised.
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "call/remote_track.h"
#include "call/time_limit.h"
#include "common/error.h"
#include "common/status_output.h"

namespace quorvel {

// Why an awaited event did not come: its time limit passed, or the peer connection was released
// (no value can come any more).
enum class Missed { TimeLimit, Abandoned };

// One event, set from any thread and awaited by one task on the executor it was built with.
template <typename T>
class AwaitedEvent {
 public:
  explicit AwaitedEvent(const asio::any_io_executor& executor) : value_(executor, 1) {}

  // Without waiting: the first value is kept until it is awaited; later ones are released here.
  void set(T value) { value_.try_send(asio::error_code{}, std::move(value)); }
  // No value will come: a task waiting or waiting later sees it at once.
  void abandon() { value_.close(); }

  // The value, awaited for at most `limit`. A wait that reached its limit spends the event: every
  // later wait reports the limit at once. (Asio 1.22's channel refuses every send after a receive
  // on it was cancelled, so a value could not come any more.)
  asio::awaitable<std::expected<T, Missed>> wait(std::chrono::steady_clock::duration limit) {
    if (spent_) co_return std::unexpected(Missed::TimeLimit);
    auto received = co_await await_within(
        value_.async_receive(asio::experimental::as_tuple(asio::use_awaitable)), limit);
    if (!received) {
      spent_ = true;
      co_return std::unexpected(Missed::TimeLimit);
    }
    auto [error, value] = std::move(*received);
    if (error) co_return std::unexpected(Missed::Abandoned);
    co_return std::move(value);
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, T)> value_;
  bool spent_ = false;  // the waiting task's alone
};

struct GatheringComplete {};
struct PeerMedia {};

// How the connection came about: connected to the authenticated peer, or the DTLS peer's
// certificate did not match the remote description's fingerprint.
enum class Connection { Connected, PeerRefused };

// The failure of a gathering that did not end within its limit.
inline constexpr const char* kGatherTimeout = "ICE_GATHER_TIMEOUT";
inline constexpr const char* kPeerCertificateRefused =
    "DTLS_FINGERPRINT_MISMATCH: the peer's DTLS certificate does not match the fingerprint of "
    "its session description";

// The printed names of the stack's states ("Unspecified" for a value it does not define).
std::string_view state_name(GstWebRTCPeerConnectionState state);
std::string_view state_name(GstWebRTCICEGatheringState state);

class PeerEvents {
 public:
  // `status` outlives the events; `session` is the executor of the task that awaits them.
  PeerEvents(StatusSink& status, const asio::any_io_executor& session)
      : gathering_complete(session),
        connection(session),
        remote_track(session),
        peer_media(session),
        status_(status) {}

  // Prints "ICE_GATHERING_STATE=" and the state; on Complete, the end of gathering.
  void report_gathering_state(GstWebRTCICEGatheringState state);
  // Prints "CONNECTION_STATE=" and the state; on Connected, the connection. (The peer connection
  // reports Connected only once the DTLS peer is authenticated.)
  void report_connection_state(GstWebRTCPeerConnectionState state);
  // Prints "REMOTE_TRACK=OBSERVED" and passes the track on (released when one is still unread).
  void report_remote_track(std::shared_ptr<RemoteTrack> track);
  // The DTLS peer's certificate does not match: the connection ends as refused.
  void report_peer_refused();
  // A packet from the authenticated peer arrived (called for each; only the first counts).
  void report_peer_media();
  // The peer connection is released: nothing more will come.
  void abandon();

  AwaitedEvent<GatheringComplete> gathering_complete;
  AwaitedEvent<Connection> connection;
  AwaitedEvent<std::shared_ptr<RemoteTrack>> remote_track;
  // The first packet from the authenticated peer: it holds its SRTP keys.
  AwaitedEvent<PeerMedia> peer_media;

 private:
  StatusSink& status_;
  std::atomic<bool> peer_media_seen_{false};
};

// The session's waits for the events, each with its time limit and failures.
inline constexpr std::chrono::seconds kGatherLimit{20};
inline constexpr std::chrono::seconds kConnectionLimit{60};
inline constexpr std::chrono::seconds kRemoteTrackLimit{20};

// The end of gathering (or of the connection): only the time limit is a failure,
// "ICE_GATHER_TIMEOUT".
asio::awaitable<Status> wait_gathered(PeerEvents& events,
                                      std::chrono::steady_clock::duration limit = kGatherLimit);
// The authenticated connection: `kPeerCertificateRefused` at once when the DTLS peer was refused,
// "WEBRTC_CONNECTION_TIMEOUT" when the limit passed.
asio::awaitable<Status> wait_connected(
    PeerEvents& events, std::chrono::steady_clock::duration limit = kConnectionLimit);
// The remote track: "REMOTE_TRACK_TIMEOUT", or "REMOTE_TRACK_CHANNEL_CLOSED" when the peer
// connection was released first.
asio::awaitable<Result<std::shared_ptr<RemoteTrack>>> wait_remote_track(
    PeerEvents& events, std::chrono::steady_clock::duration limit = kRemoteTrackLimit);

}  // namespace quorvel
