// What the call sends: its one codec, Opus (48000 Hz, 2 channels, payload type 111, transport-cc
// feedback and the transport-wide-cc extension as id 1), and the local audio track with its fixed
// identifiers and SSRC. The track is shared with the peer connection and the sender (see its own
// note).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorvel {

inline constexpr std::uint32_t kTrackSsrc = 0x13572468;
inline constexpr std::uint8_t kOpusPayloadType = 111;
inline constexpr char kTransportWideCcUri[] =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The RTP caps with which the peer connection announces and sends Opus with the given SSRC
// (encoding name upper-cased, as the stack compares and reads it).
std::string opus_caps(std::uint32_t ssrc);

// The media-stream track that the local track sends.
struct MediaStreamTrack {
  std::string stream_id;
  std::string track_id;
  std::string label;
  std::uint32_t ssrc = 0;
};

class PacketSink;

// The RTP-level local track: it takes complete RTP packets and hands them to the peer connection
// it has been added to. Shared by the session, the peer connection and the sender; writes may
// come from any thread (the sink serialises them).
class LocalTrack {
 public:
  explicit LocalTrack(MediaStreamTrack description) : description_(std::move(description)) {}
  const MediaStreamTrack& description() const { return description_; }

  // Called by the peer connection when the track is added; before that, writes are refused.
  void bind(std::shared_ptr<PacketSink> sink);
  // Hands one complete RTP packet to the peer connection for sending.
  Status write_rtp(std::vector<std::uint8_t> packet);
  // The payload type negotiated for the track's codec (111 until the peer connection says else).
  std::uint8_t payload_type() const;

 private:
  MediaStreamTrack description_;
  std::shared_ptr<PacketSink> sink_;
};

// Where a bound local track's packets go (the peer connection's sending path).
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual Status push(std::vector<std::uint8_t> packet) = 0;
  // The payload type that the packets must carry (the negotiated one).
  virtual std::uint8_t payload_type() const { return kOpusPayloadType; }
};

// The local audio track: stream "quorvel-t6v-stream", track "quorvel-t6v-track", label
// "quorvel-t6v-audio", SSRC 0x13572468.
std::shared_ptr<LocalTrack> make_track();

}  // namespace quorvel
