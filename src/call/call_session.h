// The two-machine audio call: the peer connection with one Opus track, hand-copied signalling
// files, the test tone both ways, the received-audio check and the state report. The session
// runs on the front end's task; the WebRTC stack and the sender run on the runtime's workers and
// reach the session only through two capacity-1 channels and one atomic flag.
#pragma once

#include <asio/awaitable.hpp>
#include <istream>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/runtime.h"
#include "platform/platform.h"

namespace quorvel {

// Writes the prompt without a line feed, flushes, reads one line from `input` and returns it
// with Unicode white space trimmed from both ends (quotes stay; end of input gives "").
Result<std::string> prompt_path(std::string_view prompt, std::istream& input);
// The same on standard input.
Result<std::string> prompt_path(std::string_view prompt);

// "offer" runs the offering side; anything else the answering side.
asio::awaitable<Status> run_call_session(Runtime& runtime, const Platform& platform,
                                         std::string role);

// The handler of the roles "offer" and "answer": prints "ROLE=" and the role, then the session.
asio::awaitable<Status> run_call_role(Runtime& runtime, const Platform& platform, std::string role);

}  // namespace quorvel
