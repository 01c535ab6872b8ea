// The asynchronous runtime: the main thread's context, which drives the front end as one task,
// and a pool of worker threads (one per processor) on which the call's own tasks run. These are
// the only threads a run starts for its tasks.
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace quorvel {

class Runtime {
 public:
  // Starts one worker per processor; `workers` overrides the number when not 0. Throws
  // std::system_error when a thread cannot be started, after stopping those already started.
  explicit Runtime(std::size_t workers = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& main_context() { return main_; }
  asio::thread_pool& workers() { return workers_; }

  // Stops the workers (tasks still pending are dropped) and joins them.
  void shutdown();

 private:
  void start_workers(std::size_t count);

  asio::io_context main_;
  asio::thread_pool workers_;  // holds no threads of its own; `threads_` run it
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
