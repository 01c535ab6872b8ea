#include "common/runtime.h"

#include <thread>

namespace quorvel {

namespace {

std::size_t worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

Runtime::Runtime() : main_(1), workers_(worker_count()) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  workers_.stop();
  workers_.join();
}

}  // namespace quorvel
