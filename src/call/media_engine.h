// What the call offers and sends: the media engine (its one codec, Opus, with the RTCP feedback
// and RTP header extensions the default interceptors add), the interceptor set, and the local
// audio track with its fixed identifiers and SSRC. Plain values, built once per call on the
// session's task; the track is shared with the peer connection and the sender (see its own note).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace quorvel {

enum class MediaKind { Audio, Video };

struct RtcpFeedback {
  std::string type;       // "transport-cc", "nack"
  std::string parameter;  // "" or "pli"
  bool operator==(const RtcpFeedback&) const = default;
};

// One codec as the peer connection announces it (W3C RTCRtpCodecParameters).
struct CodecDescription {
  std::string mime_type;
  std::uint32_t clock_rate = 0;
  std::uint16_t channels = 0;
  std::string sdp_fmtp_line;
  std::vector<RtcpFeedback> rtcp_feedback;
  std::uint8_t payload_type = 0;
  MediaKind kind = MediaKind::Audio;
};

inline constexpr std::uint32_t kTrackSsrc = 0x13572468;
inline constexpr std::uint8_t kOpusPayloadType = 111;
inline constexpr char kTransportWideCcUri[] =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The call's one codec: audio/opus, 48000 Hz, 2 channels, payload type 111, no fmtp line.
CodecDescription opus_codec();

// The codecs, feedback types and header extensions the peer connection may announce.
class MediaEngine {
 public:
  // Registers a codec for its kind; a payload type already taken or an incomplete description
  // is refused.
  Status register_codec(CodecDescription codec);
  // Adds a feedback type to every codec of the kind (also to codecs registered later).
  void register_feedback(MediaKind kind, RtcpFeedback feedback);
  void register_header_extension(MediaKind kind, std::string uri);

  // The codecs of the kind with the feedback registered for it.
  std::vector<CodecDescription> codecs(MediaKind kind) const;
  const std::vector<std::string>& header_extensions(MediaKind kind) const;

 private:
  struct PerKind {
    std::vector<CodecDescription> codecs;
    std::vector<RtcpFeedback> feedback;
    std::vector<std::string> header_extensions;
  };
  PerKind& of(MediaKind kind) { return kind == MediaKind::Audio ? audio_ : video_; }
  const PerKind& of(MediaKind kind) const { return kind == MediaKind::Audio ? audio_ : video_; }

  PerKind audio_;
  PerKind video_;
};

// The stages the peer connection runs on its RTP streams, as registered by
// `register_default_interceptors`.
struct InterceptorRegistry {
  bool nack_generator = false;    // RTCP NACKs for lost packets of streams with "nack" feedback
  bool nack_responder = false;    // resends on NACK for streams with "nack" feedback
  bool receiver_reports = false;  // RTCP receiver reports every second
  bool sender_reports = false;    // RTCP sender reports every second
  bool transport_cc_feedback = false;  // receiver-side transport-wide congestion feedback
};

// An empty engine with the Opus codec registered for audio.
Result<MediaEngine> build_media_engine();

// The default interceptor set: NACK generator and responder, receiver and sender reports,
// receiver-side transport-wide congestion feedback; and what they need announced: "transport-cc"
// and the transport-wide-cc extension for audio; "nack", "nack pli", "transport-cc" and the
// mid, rtp-stream-id, repaired-rtp-stream-id and transport-wide-cc extensions for video.
Status register_default_interceptors(InterceptorRegistry& registry, MediaEngine& engine);

// The RTP caps with which the peer connection announces and sends the engine's first audio
// codec with the given SSRC (encoding name upper-cased, feedback, header extensions).
Result<std::string> audio_codec_caps(const MediaEngine& engine, std::uint32_t ssrc);

struct TrackEncoding {
  std::string rid;
  std::uint32_t ssrc = 0;
  CodecDescription codec;
};

// The media-stream track that the local track sends.
struct MediaStreamTrack {
  std::string stream_id;
  std::string track_id;
  std::string label;
  MediaKind kind = MediaKind::Audio;
  std::vector<TrackEncoding> encodings;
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
// "quorvel-t6v-audio", one encoding with SSRC 0x13572468 and a copy of the Opus codec.
std::shared_ptr<LocalTrack> make_track();

}  // namespace quorvel
