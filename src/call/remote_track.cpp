/*
 * Wraps a bounded concurrent channel: sending to a full or closed one fails instead of blocking,
 * and a receive error becomes an empty result.
 */
#include "call/remote_track.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel {

RemoteTrack::RemoteTrack(const asio::any_io_executor& executor)
    : events_(executor, kBufferedEvents) {}

bool RemoteTrack::deliver(TrackEvent event) {
  return events_.try_send(asio::error_code{}, std::move(event));
}

void RemoteTrack::end() { events_.close(); }

asio::awaitable<std::optional<TrackEvent>> RemoteTrack::read_event() {
  auto [error, event] =
      co_await events_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  // Closing the channel also completes a waiting receive with an error.
  if (error) co_return std::nullopt;
  co_return std::move(event);
}

}  // namespace quorvel
