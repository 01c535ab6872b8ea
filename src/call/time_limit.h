// Every wait of the call has a time limit: the awaited operation races a timer on the waiting
// task's executor, and whichever ends first cancels the other. What a missed limit means (an
// error line, a spent event, an interrupted promise) is the caller's.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace quorvel {

// The operation's value, or nothing once `deadline` has passed.
template <typename T>
asio::awaitable<std::optional<T>> await_until(asio::awaitable<T> operation,
                                              std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  std::variant<T, std::monostate> outcome =
      co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

// The operation's value, or nothing once `limit` has passed from now.
template <typename T>
asio::awaitable<std::optional<T>> await_within(asio::awaitable<T> operation,
                                               std::chrono::steady_clock::duration limit) {
  co_return co_await await_until(std::move(operation), std::chrono::steady_clock::now() + limit);
}

}  // namespace quorvel
