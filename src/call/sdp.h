// SDP handling of the call as pure functions, read and written through the stack's SDP library:
// what the other side's audio section offers, the answer that follows it (RFC 3264, JSEP), the
// negotiated payload type and direction, and the conversion of a session description into
// webrtcbin's form. A description is read into a GstSDPMessage once and handed on in that form;
// the overloads over SDP text read it for callers that hold only the text. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call/audio_track.h"
#include "call/signalling.h"
#include "common/error.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace quorvel {

struct SdpMessageDeleter {
  void operator()(GstSDPMessage* message) const;
};
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageDeleter>;

// The SDP text read by the stack's SDP library (which takes nearly anything: the checks are the
// callers'), and written back as text.
Result<SdpMessagePtr> parse_sdp(std::string_view sdp);
std::string sdp_text(const GstSDPMessage& message);

struct WebRtcDescriptionDeleter {
  void operator()(GstWebRTCSessionDescription* description) const;
};
using WebRtcDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, WebRtcDescriptionDeleter>;

// A session description read by the stack's SDP library.
struct ParsedDescription {
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  SdpMessagePtr message;
};

// The description read once. The SDP text must be non-empty and hold no NUL byte (the SDP reader
// would stop at the NUL while the rest of the console reads the whole text).
Result<ParsedDescription> parse_description(const SessionDescription& description);

// The description as webrtcbin takes it (webrtcbin owns it, so the message is copied).
WebRtcDescriptionPtr to_webrtc_description(const ParsedDescription& description);
Result<WebRtcDescriptionPtr> to_webrtc_description(const SessionDescription& description);

enum class MediaDirection { SendRecv, SendOnly, RecvOnly, Inactive };

// "sendrecv", "sendonly", "recvonly", "inactive".
std::string_view direction_word(MediaDirection direction);

// The direction an answerer gives its section for an offered one: it sends what the offerer
// receives and receives what the offerer sends.
MediaDirection answer_direction(MediaDirection offered);

// The Opus stream of an audio section: the first payload type of the media line whose rtpmap is
// opus/48000/2 (encoding name in any case), with its feedback and the section's extensions.
struct OpusAudio {
  std::uint8_t payload_type = 0;
  std::vector<std::string> feedback;  // "a=rtcp-fb:" values for that payload type (or "*")
  std::vector<std::pair<int, std::string>> extensions;  // "a=extmap:" id and URI
  MediaDirection direction = MediaDirection::SendRecv;
  std::optional<std::string> fmtp;  // the payload type's format parameters, if any
  bool has_feedback(std::string_view type) const;
  std::optional<int> extension_id(std::string_view uri) const;
};

// The Opus stream of the first audio section that is not rejected (port 0), or a WebRtc error
// saying why there is none.
Result<OpusAudio> find_opus_audio(const GstSDPMessage& message);
Result<OpusAudio> find_opus_audio(std::string_view sdp);

// The RTP caps with which our transceiver matches the offered Opus stream and answers it: the
// offer's payload type, transport-cc feedback and the transport-wide-cc extension only where the
// offer has them (with its id), and our SSRC.
std::string answer_codec_caps(const OpusAudio& offered, std::uint32_t ssrc);

// The stack's answer text with its first audio section made to follow the offer: only the
// offered Opus payload type (named "opus/48000/2"), its format parameters as answered, feedback
// "transport-cc" only if offered, the transport-wide-cc extension only if offered and with the
// offer's id, no other extension, and the direction that answers the offer's.
std::string answer_following_offer(std::string_view answer_sdp, const OpusAudio& offered);

// Whether the description has an audio section in which its sender sends.
bool sends_audio(const GstSDPMessage& message);
bool sends_audio(std::string_view sdp);

// Whether the side that wrote `local_sdp` may send audio once `remote_sdp` is applied.
bool local_may_send(const GstSDPMessage& local, const GstSDPMessage& remote);
bool local_may_send(std::string_view local_sdp, std::string_view remote_sdp);

// The SDP text with the track's media-stream identification: "a=msid:STREAM TRACK" in the audio
// section and "msid:STREAM TRACK" on its "a=ssrc:" lines.
std::string with_track_msid(std::string sdp, const std::string& stream_id,
                            const std::string& track_id);

// The SDP text with the encoding name of payload type 111's "a=rtpmap:" lines spelt "opus"
// ("opus/48000/2"); the stack writes it upper-cased.
std::string with_opus_name(std::string sdp);

}  // namespace quorvel
