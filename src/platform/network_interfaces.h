// The machine's network interfaces as the call's ICE agent needs them.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The IPv4 addresses (dotted text) of the interfaces that are up, loopback excepted; empty when
// the system cannot list them.
std::vector<std::string> interface_ipv4_addresses();

}  // namespace quorvel
