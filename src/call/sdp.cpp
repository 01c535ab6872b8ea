/*
 * Reads session descriptions through GStreamer's SDP library and derives what the call needs from
 * them: the Opus stream of an audio section, who may send, and an answer rewritten to fit an
 * offer. Text first becomes an owned message in parse_sdp(), and the overloads over text then hand
 * that message to the same logic as the others. The OpusAudio found in an offer feeds both the
 * caps and the rewritten answer, which is how the two come to agree on payload type, feedback and
 * extension id. Failures travel as Result values, and no state is kept between calls.
 */
#include "call/sdp.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "call/audio_track.h"
#include "common/text.h"

namespace quorvel {

namespace {

std::unexpected<Error> stack_error(std::string text) {
  return fail(ErrorKind::WebRtc, std::move(text));
}

Result<GstWebRTCSDPType> sdp_type(const std::string& word) {
  if (word == "offer") return GST_WEBRTC_SDP_TYPE_OFFER;
  if (word == "pranswer") return GST_WEBRTC_SDP_TYPE_PRANSWER;
  if (word == "answer") return GST_WEBRTC_SDP_TYPE_ANSWER;
  if (word == "rollback") return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  return stack_error("unknown session description type: " + word);
}

// Runs of spaces produce no empty words: "3  uri" gives "3" and "uri". The views point into
// `text`, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // At the last word find() returns npos; the minimum turns that into the end of the text, and
    // the next start then lies past it and ends the loop.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The whole text must be a decimal number: "96" gives 96, while "96a", "+96" and empty text give
// nothing. A minus sign is accepted, so callers check the range.
std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<MediaDirection> direction_of(std::string_view key) {
  if (key == "sendrecv") return MediaDirection::SendRecv;
  if (key == "sendonly") return MediaDirection::SendOnly;
  if (key == "recvonly") return MediaDirection::RecvOnly;
  if (key == "inactive") return MediaDirection::Inactive;
  return std::nullopt;
}

// An owned copy of a library attribute, which stays valid after the section's own attributes have
// been removed.
struct Attribute {
  std::string key;
  std::string value;
};

std::vector<Attribute> attributes_of(const GstSDPMedia* media) {
  std::vector<Attribute> out;
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
    // A flag such as "a=sendrecv" can have a null value, from which a std::string must not be
    // built; it becomes empty here.
    out.push_back({attribute->key ? attribute->key : "", attribute->value ? attribute->value : ""});
  }
  return out;
}

// The direction the attributes give, or `otherwise`.
MediaDirection direction_in(const std::vector<Attribute>& attributes, MediaDirection otherwise) {
  // If several direction attributes are present, the last one wins.
  for (const Attribute& attribute : attributes) {
    if (std::optional<MediaDirection> d = direction_of(attribute.key)) otherwise = *d;
  }
  return otherwise;
}

MediaDirection session_direction(const GstSDPMessage* message) {
  // SDP takes sendrecv as the direction when none is stated.
  MediaDirection direction = MediaDirection::SendRecv;
  for (guint i = 0; i < gst_sdp_message_attributes_len(message); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_message_get_attribute(message, i);
    if (attribute->key == nullptr) continue;
    if (std::optional<MediaDirection> d = direction_of(attribute->key)) direction = *d;
  }
  return direction;
}

bool is_audio(const GstSDPMedia* media) {
  return gst_sdp_media_get_media(media) != nullptr &&
         std::string_view(gst_sdp_media_get_media(media)) == "audio";
}

// The first audio section that is not rejected (port 0), or null.
const GstSDPMedia* first_audio_section(const GstSDPMessage* message) {
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    if (is_audio(media) && gst_sdp_media_get_port(media) != 0) {
      return media;
    }
  }
  return nullptr;
}

// The value of an attribute "PT VALUE" for the payload type, or nothing.
std::optional<std::string_view> payload_value(const Attribute& attribute, std::string_view key,
                                              std::string_view payload_type) {
  // For payload type "111", the rtpmap value "111 opus/48000/2" yields "opus/48000/2". The types
  // are compared as text up to the first space, so "11" does not match "111". The result points
  // into the attribute's value.
  if (attribute.key != key) return std::nullopt;
  const std::string_view value = attribute.value;
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos || value.substr(0, space) != payload_type) {
    return std::nullopt;
  }
  return value.substr(space + 1);
}

bool is_opus_rtpmap(std::string_view value) {
  // "opus/48000/2"
  const std::size_t first = value.find('/');
  const std::size_t second = value.find('/', first == std::string_view::npos ? first : first + 1);
  // Both slashes are required, so "opus/48000" without a channel count is not accepted.
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  return equal_ignoring_ascii_case(value.substr(0, first), "opus") &&
         value.substr(first + 1, second - first - 1) == "48000" && value.substr(second + 1) == "2";
}

Result<OpusAudio> opus_of(const GstSDPMessage* message) {
  const GstSDPMedia* section = first_audio_section(message);
  if (section == nullptr) return stack_error("the session description has no audio section");
  const std::vector<Attribute> attributes = attributes_of(section);
  OpusAudio opus;
  std::optional<std::string> chosen;
  // The outer loop follows the media line, whose order expresses preference, not the order of the
  // rtpmap lines. With formats "0 96 111" and Opus mapped to both 96 and 111, 96 is chosen.
  for (guint i = 0; i < gst_sdp_media_formats_len(section) && !chosen; ++i) {
    const std::string format = gst_sdp_media_get_format(section, i);
    const std::optional<int> payload_type = number(format);
    // An RTP payload type has 7 bits; the check also makes the narrowing to one byte below
    // lossless.
    if (!payload_type || *payload_type < 0 || *payload_type > 127) continue;
    for (const Attribute& attribute : attributes) {
      const std::optional<std::string_view> rtpmap = payload_value(attribute, "rtpmap", format);
      if (rtpmap && is_opus_rtpmap(*rtpmap)) {
        chosen = format;
        opus.payload_type = static_cast<std::uint8_t>(*payload_type);
        break;
      }
    }
  }
  if (!chosen) return stack_error("the audio section offers no Opus at 48000 Hz with 2 channels");
  // A direction in the section overrides one at session level, which in turn overrides the
  // sendrecv default.
  opus.direction = direction_in(attributes, session_direction(message));
  for (const Attribute& attribute : attributes) {
    // Feedback listed under "*" applies to every payload type, so it counts for the chosen one as
    // well.
    for (std::string_view key : {std::string_view(*chosen), std::string_view("*")}) {
      if (std::optional<std::string_view> fb = payload_value(attribute, "rtcp-fb", key)) {
        opus.feedback.emplace_back(*fb);
      }
    }
    if (std::optional<std::string_view> fmtp = payload_value(attribute, "fmtp", *chosen)) {
      opus.fmtp = std::string(*fmtp);
    }
    if (attribute.key == "extmap") {
      const std::vector<std::string_view> parts = words(attribute.value);
      if (parts.size() >= 2) {
        // An extmap id may carry a direction: "3/sendonly" gives 3. Without a slash the whole word
        // is parsed.
        const std::optional<int> id = number(parts[0].substr(0, parts[0].find('/')));
        // An entry with an unusable id is skipped and does not fail the description.
        if (id && *id >= 1 && *id <= 255) opus.extensions.emplace_back(*id, std::string(parts[1]));
      }
    }
  }
  return opus;
}

// Replaces the section's attributes.
void set_attributes(GstSDPMedia* media, const std::vector<Attribute>& attributes) {
  while (gst_sdp_media_attributes_len(media) > 0) gst_sdp_media_remove_attribute(media, 0);
  for (const Attribute& attribute : attributes) {
    // An empty value goes back as null, which reverses the conversion in attributes_of() and keeps
    // direction attributes as plain flags.
    gst_sdp_media_add_attribute(media, attribute.key.c_str(),
                                attribute.value.empty() ? nullptr : attribute.value.c_str());
  }
}

}  // namespace

// Frees the SDP message held by the description too, so that message must have no other owner.
void WebRtcDescriptionDeleter::operator()(GstWebRTCSessionDescription* description) const {
  gst_webrtc_session_description_free(description);
}

Result<ParsedDescription> parse_description(const SessionDescription& description) {
  Result<GstWebRTCSDPType> type = sdp_type(description.type);
  if (!type) return std::unexpected(type.error());
  // Has to be refused here, because parse_sdp() accepts empty text and returns an empty message.
  if (description.sdp.empty()) return stack_error("session description: the SDP text is empty");
  if (description.sdp.find('\0') != std::string::npos) {
    return stack_error("session description: the SDP text holds a NUL byte");
  }
  Result<SdpMessagePtr> message = parse_sdp(description.sdp);
  if (!message) return std::unexpected(message.error());
  return ParsedDescription{*type, std::move(*message)};
}

WebRtcDescriptionPtr to_webrtc_description(const ParsedDescription& description) {
  // Copying leaves the parsed description with its own message, so it can still be read or
  // converted again afterwards.
  GstSDPMessage* copy = nullptr;
  gst_sdp_message_copy(description.message.get(), &copy);
  // The description takes the copy.
  return WebRtcDescriptionPtr(gst_webrtc_session_description_new(description.type, copy));
}

Result<WebRtcDescriptionPtr> to_webrtc_description(const SessionDescription& description) {
  Result<ParsedDescription> parsed = parse_description(description);
  if (!parsed) return std::unexpected(parsed.error());
  return to_webrtc_description(*parsed);
}

std::string_view direction_word(MediaDirection direction) {
  switch (direction) {
    case MediaDirection::SendRecv:
      return "sendrecv";
    case MediaDirection::SendOnly:
      return "sendonly";
    case MediaDirection::RecvOnly:
      return "recvonly";
    case MediaDirection::Inactive:
      return "inactive";
  }
  // Reached only by a value that is none of the enumerators.
  return "inactive";
}

MediaDirection answer_direction(MediaDirection offered) {
  switch (offered) {
    case MediaDirection::SendOnly:
      return MediaDirection::RecvOnly;
    case MediaDirection::RecvOnly:
      return MediaDirection::SendOnly;
    // These two are symmetric, so the answer repeats them.
    case MediaDirection::SendRecv:
    case MediaDirection::Inactive:
      return offered;
  }
  return MediaDirection::Inactive;
}

bool OpusAudio::has_feedback(std::string_view type) const {
  // Compares the whole value: feedback "nack pli" does not satisfy a query for "nack".
  return std::find(feedback.begin(), feedback.end(), type) != feedback.end();
}

std::optional<int> OpusAudio::extension_id(std::string_view uri) const {
  for (const auto& [id, extension_uri] : extensions) {
    if (extension_uri == uri) return id;
  }
  return std::nullopt;
}

Result<OpusAudio> find_opus_audio(const GstSDPMessage& message) { return opus_of(&message); }

Result<OpusAudio> find_opus_audio(std::string_view sdp) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  if (!message) return std::unexpected(message.error());
  // The parsed message is freed on return; OpusAudio holds its own strings, so the result does not
  // depend on it.
  return opus_of(message->get());
}

std::string answer_codec_caps(const OpusAudio& offered, std::uint32_t ssrc) {
  std::string caps =
      "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)" +
      std::to_string(offered.payload_type) + ", clock-rate=(int)48000, encoding-params=(string)2";
  // The optional fields appear only if offered: with the extension under id 3 the caps gain
  // "extmap-3", and without it there is no extmap field at all.
  if (offered.has_feedback("transport-cc")) caps += ", rtcp-fb-transport-cc=(boolean)true";
  if (std::optional<int> id = offered.extension_id(kTransportWideCcUri)) {
    caps += ", extmap-" + std::to_string(*id) + "=(string)\"" + kTransportWideCcUri + "\"";
  }
  caps += ", ssrc=(uint)" + std::to_string(ssrc);
  return caps;
}

std::string answer_following_offer(std::string_view answer_sdp, const OpusAudio& offered) {
  Result<SdpMessagePtr> message = parse_sdp(answer_sdp);
  // Text that cannot be parsed is handed back unchanged; a message without an audio section is
  // only written out again.
  if (!message) return std::string(answer_sdp);
  GstSDPMedia* audio = nullptr;
  for (guint i = 0; i < gst_sdp_message_medias_len(message->get()) && audio == nullptr; ++i) {
    // The getter returns a const pointer into a message that this function owns, so editing the
    // section through the cast is allowed.
    GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message->get(), i));
    if (is_audio(media)) audio = media;
  }
  if (audio == nullptr) return sdp_text(*message->get());

  const std::string pt = std::to_string(offered.payload_type);
  while (gst_sdp_media_formats_len(audio) > 0) gst_sdp_media_remove_format(audio, 0);
  gst_sdp_media_add_format(audio, pt.c_str());
  // What the answer says about the codec, in the place of its Opus rtpmap; the other codecs'
  // attributes, feedback, extensions and direction are dropped.
  std::vector<Attribute> kept;
  for (const Attribute& attribute : attributes_of(audio)) {
    // The replacement lines are written where the answer's rtpmap for `pt` stands, so they depend
    // on the answer having one. For an offer of type 111 that is sendonly, with the feedback and
    // extension id 3, they are the rtpmap, "111 transport-cc", the extmap with id 3, and
    // "recvonly".
    if (payload_value(attribute, "rtpmap", pt)) {
      kept.push_back({"rtpmap", pt + " opus/48000/2"});
      if (offered.has_feedback("transport-cc")) kept.push_back({"rtcp-fb", pt + " transport-cc"});
      if (std::optional<int> id = offered.extension_id(kTransportWideCcUri)) {
        kept.push_back({"extmap", std::to_string(*id) + " " + kTransportWideCcUri});
      }
      kept.push_back({std::string(direction_word(answer_direction(offered.direction))), ""});
      continue;
    }
    // What is not matched here, such as the ICE and DTLS attributes, passes through in its
    // original order, as does the fmtp line for `pt`.
    const bool codec_attribute = attribute.key == "rtpmap" || attribute.key == "rtcp-fb" ||
                                 attribute.key == "extmap" || direction_of(attribute.key) ||
                                 (attribute.key == "fmtp" && !payload_value(attribute, "fmtp", pt));
    if (!codec_attribute) kept.push_back(attribute);
  }
  // Removing the old attributes is possible now because `kept` holds copies and no pointers into
  // the section.
  set_attributes(audio, kept);
  return sdp_text(*message->get());
}

bool sends_audio(const GstSDPMessage& message) {
  // An audio section without Opus still announces a track when its sender sends.
  const GstSDPMedia* section = first_audio_section(&message);
  if (section == nullptr) return false;
  const MediaDirection direction =
      direction_in(attributes_of(section), session_direction(&message));
  return direction == MediaDirection::SendRecv || direction == MediaDirection::SendOnly;
}

bool sends_audio(std::string_view sdp) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  // Text that cannot be parsed counts as not sending.
  return message && sends_audio(*message->get());
}

bool local_may_send(const GstSDPMessage& local_message, const GstSDPMessage& remote_message) {
  const Result<OpusAudio> local = opus_of(&local_message);
  const Result<OpusAudio> remote = opus_of(&remote_message);
  // Both sides need a usable Opus stream; an error on either one means no sending.
  if (!local || !remote) return false;
  // Each direction is seen from the side that wrote it, so our sending needs the other side to
  // receive: local sendrecv against remote sendonly gives false.
  const bool we_send =
      local->direction == MediaDirection::SendRecv || local->direction == MediaDirection::SendOnly;
  const bool they_receive = remote->direction == MediaDirection::SendRecv ||
                            remote->direction == MediaDirection::RecvOnly;
  return we_send && they_receive;
}

bool local_may_send(std::string_view local_sdp, std::string_view remote_sdp) {
  Result<SdpMessagePtr> local = parse_sdp(local_sdp);
  Result<SdpMessagePtr> remote = parse_sdp(remote_sdp);
  return local && remote && local_may_send(*local->get(), *remote->get());
}

void SdpMessageDeleter::operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }

Result<SdpMessagePtr> parse_sdp(std::string_view sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new(&message) != GST_SDP_OK) {
    return stack_error("session description: no memory for the SDP message");
  }
  // Taken into ownership before parsing, so that the error return below frees the message as well.
  SdpMessagePtr owned(message);
  if (sdp.empty()) return owned;  // a description with nothing in it
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
    return stack_error("session description: the SDP text cannot be parsed");
  }
  return owned;
}

std::string sdp_text(const GstSDPMessage& message) {
  // The library allocates this text for the caller: it is copied and then released with g_free(),
  // which accepts null. A null text becomes an empty string.
  gchar* text = gst_sdp_message_as_text(&message);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace quorvel
