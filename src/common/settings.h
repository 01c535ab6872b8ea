// The console's settings at run time: the built-in values, with the overrides that only a
// development build honours (QUORVEL_INTRODUCTION_SERVICE_URL, QUORVEL_STUN_SERVER).
#pragma once

#include <string>

#include "platform/environment.h"

namespace quorvel {

// host:port of the STUN server: printed by the banner and used as the call's only ICE server.
std::string stun_server_setting(const Environment& environment);

// Whether the operator configured a TURN relay (QUORVEL_TURN_SERVER set and not empty, in every
// build); the call reads and checks the relay's settings itself (call/turn_relay.h).
bool turn_relay_configured(const Environment& environment);

// HTTPS base address of the introduction service, without a trailing path.
std::string introduction_service_url(const Environment& environment);

}  // namespace quorvel
