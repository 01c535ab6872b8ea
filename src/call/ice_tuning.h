// The call's tuning of libnice's ICE agent inside webrtcbin: the interfaces it gathers on, UDP only
// and no UPnP, checks retransmitted for about a minute, and the first round of the offering side's
// checks sent once so that the working pair through NAT is nominated at once. Each takes the
// webrtcbin element; called from the session's thread.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

namespace quorvel {

// libnice's agent inside webrtcbin's ICE object (a new reference), or null.
GObject* nice_agent(GstElement* webrtc);

// The bind address "0.0.0.0:0": gather on every one of `addresses` (ports chosen by the system).
void bind_all_ipv4_interfaces(GstElement* webrtc, const std::vector<std::string>& addresses);

// UDP only, no UPnP, long retransmission of checks.
void configure_ice_agent(GstElement* webrtc);

// Before the answer is applied on the offering side: its first round of checks is sent once.
void send_checks_once(GstElement* webrtc);

// After the answer is applied: checks started after the first round are retransmitted again.
void retransmit_later_checks(GstElement* webrtc);

// Before the pipeline stops: the relay frees this side's allocations (waits at most about 2 s).
void release_relay_allocations(GstElement* webrtc);

}  // namespace quorvel
