/*
 * Holds the tables of codecs, RTCP feedback and header extensions a call announces, writes the
 * audio part as a caps string and creates the local audio track. build_media_engine registers
 * Opus, register_default_interceptors adds feedback and extensions per kind, and audio_codec_caps
 * reads the result through codecs(). Feedback is kept apart from the codecs and merged on reading,
 * so the order of registration does not matter. A LocalTrack refuses packets until bind gives it a
 * sink, then forwards to that sink.
 */
#include "call/media_engine.h"

#include <algorithm>
#include <cctype>

namespace quorvel {

CodecDescription opus_codec() {
  return CodecDescription{"audio/opus", 48000, 2, "", {}, kOpusPayloadType, MediaKind::Audio};
}

Status MediaEngine::register_codec(CodecDescription codec) {
  if (codec.mime_type.empty() || codec.clock_rate == 0) {
    return fail(ErrorKind::WebRtc, "codec registration: incomplete codec description");
  }
  // Payload types are unique across both kinds: once audio holds 111, a video codec with 111 is
  // refused as well.
  for (const PerKind* kind : {&audio_, &video_}) {
    for (const CodecDescription& known : kind->codecs) {
      if (known.payload_type == codec.payload_type) {
        return fail(ErrorKind::WebRtc, "codec registration: payload type " +
                                           std::to_string(codec.payload_type) + " already taken");
      }
    }
  }
  // std::move is only a cast here; the kind is read before push_back moves the contents.
  of(codec.kind).codecs.push_back(std::move(codec));
  return {};
}

void MediaEngine::register_feedback(MediaKind kind, RtcpFeedback feedback) {
  std::vector<RtcpFeedback>& list = of(kind).feedback;
  // Type and parameter are both compared, so "nack" and "nack pli" stay two entries while a
  // repeated one is skipped.
  if (std::find(list.begin(), list.end(), feedback) == list.end())
    list.push_back(std::move(feedback));
}

void MediaEngine::register_header_extension(MediaKind kind, std::string uri) {
  std::vector<std::string>& list = of(kind).header_extensions;
  // The order of registration is kept, because audio_codec_caps numbers the extensions by
  // position.
  if (std::find(list.begin(), list.end(), uri) == list.end()) list.push_back(std::move(uri));
}

std::vector<CodecDescription> MediaEngine::codecs(MediaKind kind) const {
  // The merge works on a copy; the registered codecs keep just the feedback they came with.
  std::vector<CodecDescription> out = of(kind).codecs;
  for (CodecDescription& codec : out) {
    for (const RtcpFeedback& feedback : of(kind).feedback) {
      if (std::find(codec.rtcp_feedback.begin(), codec.rtcp_feedback.end(), feedback) ==
          codec.rtcp_feedback.end()) {
        codec.rtcp_feedback.push_back(feedback);
      }
    }
  }
  return out;
}

const std::vector<std::string>& MediaEngine::header_extensions(MediaKind kind) const {
  return of(kind).header_extensions;
}

Result<MediaEngine> build_media_engine() {
  MediaEngine engine;
  if (Status registered = engine.register_codec(opus_codec()); !registered) {
    return std::unexpected(registered.error());
  }
  return engine;
}

// Audio gets no NACK feedback, so the Opus caps carry only "rtcp-fb-transport-cc". A second call
// changes nothing, as duplicates are skipped.
Status register_default_interceptors(InterceptorRegistry& registry, MediaEngine& engine) {
  engine.register_feedback(MediaKind::Video, {"nack", ""});
  engine.register_feedback(MediaKind::Video, {"nack", "pli"});
  registry.nack_generator = true;
  registry.nack_responder = true;
  registry.receiver_reports = true;
  registry.sender_reports = true;
  engine.register_feedback(MediaKind::Video, {"transport-cc", ""});
  engine.register_feedback(MediaKind::Audio, {"transport-cc", ""});
  engine.register_header_extension(MediaKind::Video, "urn:ietf:params:rtp-hdrext:sdes:mid");
  engine.register_header_extension(MediaKind::Video,
                                   "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id");
  engine.register_header_extension(MediaKind::Video,
                                   "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id");
  engine.register_header_extension(MediaKind::Video, kTransportWideCcUri);
  engine.register_header_extension(MediaKind::Audio, kTransportWideCcUri);
  registry.transport_cc_feedback = true;
  return {};
}

// With the default engine and SSRC 1 the text has encoding-name OPUS, payload 111, clock-rate
// 48000, encoding-params 2, rtcp-fb-transport-cc, extmap-1 with the transport-wide-cc URI, and
// ssrc 1.
Result<std::string> audio_codec_caps(const MediaEngine& engine, std::uint32_t ssrc) {
  const std::vector<CodecDescription> codecs = engine.codecs(MediaKind::Audio);
  if (codecs.empty()) return fail(ErrorKind::WebRtc, "no audio codec registered");
  const CodecDescription& codec = codecs.front();
  const std::size_t slash = codec.mime_type.find('/');
  if (slash == std::string::npos) {
    return fail(ErrorKind::WebRtc, "codec without subtype: " + codec.mime_type);
  }
  // The stack compares encoding names case-sensitively and reads remote ones upper-cased.
  std::string encoding_name = codec.mime_type.substr(slash + 1);
  // toupper is undefined for negative values, hence the unsigned char parameter.
  std::transform(encoding_name.begin(), encoding_name.end(), encoding_name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  std::string caps = "application/x-rtp, media=(string)audio, encoding-name=(string)" +
                     encoding_name + ", payload=(int)" + std::to_string(codec.payload_type) +
                     ", clock-rate=(int)" + std::to_string(codec.clock_rate);
  // Zero channels means the count was not given, so the field is left out.
  if (codec.channels != 0) {
    caps += ", encoding-params=(string)" + std::to_string(codec.channels);
  }
  for (const RtcpFeedback& feedback : codec.rtcp_feedback) {
    caps += ", rtcp-fb-" + feedback.type;
    // {"nack", "pli"} becomes "rtcp-fb-nack-pli", {"nack", ""} just "rtcp-fb-nack".
    if (!feedback.parameter.empty()) caps += "-" + feedback.parameter;
    caps += "=(boolean)true";
  }
  // Ids start at 1 because RTP header extensions reserve id 0 for padding.
  int extension_id = 1;
  for (const std::string& uri : engine.header_extensions(MediaKind::Audio)) {
    caps += ", extmap-" + std::to_string(extension_id++) + "=(string)\"" + uri + "\"";
  }
  caps += ", ssrc=(uint)" + std::to_string(ssrc);
  return caps;
}

void LocalTrack::bind(std::shared_ptr<PacketSink> sink) { sink_ = std::move(sink); }

Status LocalTrack::write_rtp(std::vector<std::uint8_t> packet) {
  if (!sink_) return fail(ErrorKind::WebRtc, "track not added to a peer connection");
  return sink_->push(std::move(packet));
}

// A bound sink may answer with another type than 111 after negotiation, so a sender has to ask
// again rather than keep the first value.
std::uint8_t LocalTrack::payload_type() const {
  return sink_ ? sink_->payload_type() : kOpusPayloadType;
}

std::shared_ptr<LocalTrack> make_track() {
  CodecDescription codec = opus_codec();
  codec.rtcp_feedback.clear();
  TrackEncoding encoding{"", kTrackSsrc, std::move(codec)};
  MediaStreamTrack track{"quorvel-t6v-stream",
                         "quorvel-t6v-track",
                         "quorvel-t6v-audio",
                         MediaKind::Audio,
                         {std::move(encoding)}};
  return std::make_shared<LocalTrack>(std::move(track));
}

}  // namespace quorvel
