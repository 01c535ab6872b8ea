// The audio call as the roles reach it: the whole "offer" or "answer" role with its media stack
// (src/call, in the module quorvel-call). Runs on the front end's task and puts the call's work on
// the runtime's worker threads.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "common/error.h"
#include "common/runtime.h"

namespace quorvel {

struct Platform;

class CallRunner {
 public:
  virtual ~CallRunner() = default;
  // Runs the call role `role` ("offer" or "answer") to its end.
  virtual asio::awaitable<Status> run(Runtime& runtime, const Platform& platform,
                                      std::string role) = 0;
};

}  // namespace quorvel
