/*
 * Writes and reads RTP packets byte by byte in network order, independent of the host's byte
 * order. The builder emits the plain 12-byte header, while the parser also steps over CSRCs, an
 * extension and padding. A parsed view borrows the packet's bytes, so that buffer must outlive it.
 */
#include "call/rtp_packet.h"

namespace quorvel {

std::vector<std::uint8_t> build_rtp_packet(const RtpHeader& header,
                                           std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet;
  packet.reserve(12 + payload.size());
  packet.push_back(0x80);  // version 2, no padding, no extension, no CSRC
  // The mask keeps a payload type above 127 out of the marker bit; marker with type 111 gives
  // 0xEF.
  packet.push_back(
      static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7F)));
  packet.push_back(static_cast<std::uint8_t>(header.sequence_number >> 8));
  packet.push_back(static_cast<std::uint8_t>(header.sequence_number));
  for (const std::uint32_t word : {header.timestamp, header.ssrc}) {
    packet.push_back(static_cast<std::uint8_t>(word >> 24));
    packet.push_back(static_cast<std::uint8_t>(word >> 16));
    packet.push_back(static_cast<std::uint8_t>(word >> 8));
    packet.push_back(static_cast<std::uint8_t>(word));
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

namespace {

// Does no bounds check: the caller ensures that `at + 3` is inside.
std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

}  // namespace

std::optional<RtpView> parse_rtp_packet(std::span<const std::uint8_t> packet) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return std::nullopt;
  RtpView view;
  view.header.marker = (packet[1] & 0x80) != 0;
  view.header.payload_type = packet[1] & 0x7F;
  view.header.sequence_number = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
  view.header.timestamp = read32(packet, 4);
  view.header.ssrc = read32(packet, 8);
  // The low four bits count 4-byte CSRCs: a first byte of 0x82 gives 12 + 8 = 20.
  std::size_t offset = 12 + 4 * std::size_t{packet[0] & 0x0Fu};
  if ((packet[0] & 0x10) != 0) {  // header extension: 4-byte header, then its length in words
    if (packet.size() < offset + 4) return std::nullopt;
    offset += 4 + 4 * ((std::size_t{packet[offset + 2]} << 8) | packet[offset + 3]);
  }
  std::size_t end = packet.size();
  if ((packet[0] & 0x20) != 0) {  // padding: its length is the last byte
    if (end == 0 || packet[end - 1] == 0 || packet[end - 1] > end) return std::nullopt;
    end -= packet[end - 1];
  }
  // CSRCs, extension and padding may overlap in a malformed packet; without this check `end -
  // offset` would wrap around.
  if (offset > end) return std::nullopt;
  view.payload = packet.subspan(offset, end - offset);
  return view;
}

}  // namespace quorvel
