// The TURN relay a call may use beside its STUN server, from the operator's environment
// (QUORVEL_TURN_SERVER, QUORVEL_TURN_USERNAME, QUORVEL_TURN_CREDENTIAL; read in every build, never
// built in). The credential is kept only to hand it to the stack: no error text and no status line
// contains it. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/environment.h"

namespace quorvel {

struct TurnRelay {
  enum class Transport { Udp, Tcp };
  std::string host;  // a DNS name or an IPv4 address
  std::uint16_t port = 3478;
  Transport transport = Transport::Udp;
  std::string username;
  std::string credential;
};

// Reads a relay from a `turn:` URI (RFC 7065: "turn:" host [":" port] ["?transport=udp|tcp"])
// and the long-term credentials. Refused with "TURN_SETTING_INVALID:<why>": anything else in the
// URI, a `turns:` URI (the stack's TLS to the relay cannot verify the relay's certificate, and an
// unverified relay would see the call's credentials), empty or control characters in the
// credentials.
Result<TurnRelay> parse_turn_relay(std::string_view uri, std::string_view username,
                                   std::string_view credential);

// The relay of the environment, or nothing when QUORVEL_TURN_SERVER is unset or empty; the
// credentials without a server are refused too.
Result<std::optional<TurnRelay>> turn_relay_setting(const Environment& environment);

// The relay as the stack takes it: "turn://USER:PASS@HOST:PORT", user and password
// percent-encoded, then "?transport=udp" or "?transport=tcp".
std::string stack_turn_uri(const TurnRelay& relay);

}  // namespace quorvel
