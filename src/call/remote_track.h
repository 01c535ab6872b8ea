// The remote audio track: the events that the peer connection receives for the other side's
// stream (its RTP packets and its RTCP), read one at a time by the received-audio check. The
// peer connection delivers events from its own threads without waiting; the reader awaits them
// on its task. Safe to share between those threads.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

struct TrackEvent {
  enum class Kind { Rtp, Rtcp };
  Kind kind = Kind::Rtp;
  std::vector<std::uint8_t> bytes;  // the whole packet, header included
};

class RemoteTrack {
 public:
  // Events beyond this many unread ones are dropped, as a socket buffer would.
  static constexpr std::size_t kBufferedEvents = 1024;

  explicit RemoteTrack(const asio::any_io_executor& executor);

  // The stack's side: hands over one event without waiting; false when it was dropped.
  bool deliver(TrackEvent event);
  // The stack's side: the event stream has ended; unread events are discarded.
  void end();

  // The next event, or nothing once the stream has ended.
  asio::awaitable<std::optional<TrackEvent>> read_event();

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, TrackEvent)> events_;
};

}  // namespace quorvel
