// What the operator's TURN relay answers to an allocation with the configured credentials, asked
// by the console itself when the ICE agent gathered no relay candidate (the agent reports no
// reason): the relay allocates, answers 401 (the credentials are refused), answers another error,
// or does not answer at all. The probe runs only after a call failed, on the session's task,
// within a time limit; an allocation it gets is freed at once. The credential goes only into the
// request's message integrity, never into a result.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "call/call_diagnosis.h"
#include "call/turn_relay.h"

namespace quorvel {

struct RelayProbeResult {
  RelayAnswer answer = RelayAnswer::NoAnswer;
  int error_code = 0;  // of a refusal
};

inline constexpr std::chrono::seconds kRelayProbeLimit{3};

// Asks `relay` over its transport (UDP or TCP), at most `limit` in all.
asio::awaitable<RelayProbeResult> probe_relay(const TurnRelay& relay,
                                              std::chrono::steady_clock::duration limit);

// "host:port over udp|tcp": the relay as a diagnosis names it (no credentials).
std::string relay_name(const TurnRelay& relay);

}  // namespace quorvel
