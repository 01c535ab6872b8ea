// Helpers of the call's unit tests: running a coroutine to its end on a private io_context.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>

namespace quorvel::testing {

template <typename T>
T run_to_end(asio::io_context& context, asio::awaitable<T> task) {
  std::future<T> outcome = asio::co_spawn(context, std::move(task), asio::use_future);
  context.restart();
  context.run();
  return outcome.get();
}

}  // namespace quorvel::testing
