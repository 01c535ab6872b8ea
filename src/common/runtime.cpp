#include "common/runtime.h"

#include <asio/post.hpp>
#include <condition_variable>
#include <mutex>

namespace quorvel {

std::size_t processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {

// Holds each started worker in a task until every worker has started, so that the next
// start-up task can only be taken by the thread just started.
class StartGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++left_;
    changed_.notify_all();
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  // Lets every held worker go and returns once none is inside the gate any more.
  void open() {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return left_ == entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;
  std::size_t left_ = 0;
  bool open_ = false;
};

}  // namespace

// The pool is made with no threads: asio's own start-up cannot be undone when a thread fails to
// start (the pool's destructor then waits forever for work that never finishes). Our threads run
// it through attach(); each one is seen running before the next is started, so attach()'s own
// bookkeeping is never done by two threads at once.
Runtime::Runtime(std::size_t workers) : main_(1), workers_(0) {
  start_workers(workers);
}

void Runtime::start_workers(std::size_t count) {
  StartGate gate;
  try {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this] { workers_.attach(); });
      asio::post(workers_, [&gate] { gate.enter(); });
      gate.wait_for(i + 1);
    }
  } catch (...) {
    gate.open();
    shutdown();
    throw;
  }
  gate.open();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  workers_.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace quorvel
