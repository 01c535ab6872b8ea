// The asynchronous runtime: the main thread's context, which drives the front end as one task,
// and a pool of worker threads (one per processor) on which the call's own tasks run.
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {

class Runtime {
 public:
  Runtime();  // throws std::system_error when the threads cannot be started
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& main_context() { return main_; }
  asio::thread_pool& workers() { return workers_; }

  // Stops the workers (tasks still pending are dropped) and joins them.
  void shutdown();

 private:
  asio::io_context main_;
  asio::thread_pool workers_;
};

}  // namespace quorvel
