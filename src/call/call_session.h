// The two-machine audio call: the peer connection with one Opus track, hand-copied signalling
// files, the test tone both ways, the received-audio check and the state report. The session
// runs on the front end's task in a few steps: build the peer, negotiate, await the connection
// and the remote track, exchange the tone, report. The WebRTC stack's callbacks hand their events
// straight to awaitables bound to the session's executor; the sender runs on the runtime's workers.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/runtime.h"
#include "platform/line_input.h"
#include "platform/platform.h"

namespace quorvel {

// Writes the prompt on `status` without a line feed, reads one line from `input` and returns it
// with Unicode white space trimmed from both ends (quotes stay; end of input gives "").
Result<std::string> prompt_path(std::string_view prompt, LineInput& input, StatusSink& status);

// The system services of the call: the interfaces it gathers on and the operator's input.
struct CallServices {
  std::function<std::vector<std::string>()> host_addresses;
  LineInput& input;
};

// "offer" runs the offering side; anything else the answering side.
asio::awaitable<Status> run_call_session(Runtime& runtime, const Platform& platform,
                                         std::string role, const CallServices& services);

// The handler of the roles "offer" and "answer": prints "ROLE=" and the role, then the session
// with the system's own services.
asio::awaitable<Status> run_call_role(Runtime& runtime, const Platform& platform, std::string role);

}  // namespace quorvel
