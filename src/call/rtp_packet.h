// RTP packets of the call (RFC 3550 fixed header): building the sender's packets and reading the
// header and payload of received ones. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence_number = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Version 2, no padding, no extension, no CSRC, then the payload.
std::vector<std::uint8_t> build_rtp_packet(const RtpHeader& header,
                                           std::span<const std::uint8_t> payload);

struct RtpView {
  RtpHeader header;
  std::span<const std::uint8_t> payload;  // after CSRCs and extension, without padding
};

// Nothing when the bytes are not a well-formed version-2 RTP packet.
std::optional<RtpView> parse_rtp_packet(std::span<const std::uint8_t> packet);

}  // namespace quorvel
