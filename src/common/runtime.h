// The asynchronous runtime: the main thread's context, which drives the front end as one task,
// and a pool of worker threads on which the call's own tasks run. These are the only threads a
// run starts for its tasks; a run whose role puts nothing on the workers starts none.
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace quorvel {

// The platform's default number of worker threads: the number of processors, at least 1.
std::size_t processor_count();

class Runtime {
 public:
  // Starts `workers` worker threads (0: none; the workers then run nothing). Throws
  // std::system_error when a thread cannot be started, after stopping those already started.
  explicit Runtime(std::size_t workers);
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
