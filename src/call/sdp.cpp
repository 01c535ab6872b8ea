#include "call/sdp.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "call/media_engine.h"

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

// The lines of an SDP text without their "\r\n" or "\n" ends.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    const std::size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<MediaDirection> direction_of(std::string_view line) {
  if (line == "a=sendrecv") return MediaDirection::SendRecv;
  if (line == "a=sendonly") return MediaDirection::SendOnly;
  if (line == "a=recvonly") return MediaDirection::RecvOnly;
  if (line == "a=inactive") return MediaDirection::Inactive;
  return std::nullopt;
}

// The lines of the first audio section that is not rejected, and the session-level direction.
struct AudioSection {
  std::vector<std::string_view> lines;  // the media line first
  MediaDirection session_direction = MediaDirection::SendRecv;
};

std::optional<AudioSection> first_audio_section(std::string_view sdp) {
  AudioSection found;
  bool in_session = true;
  bool in_audio = false;
  for (std::string_view line : sdp_lines(sdp)) {
    if (line.starts_with("m=")) {
      if (in_audio) return found;
      in_session = false;
      const std::vector<std::string_view> media = words(line.substr(2));
      in_audio = media.size() >= 3 && media[0] == "audio" && media[1] != "0";
    } else if (in_session) {
      if (std::optional<MediaDirection> d = direction_of(line)) found.session_direction = *d;
      continue;
    }
    if (in_audio) found.lines.push_back(line);
  }
  if (in_audio) return found;
  return std::nullopt;
}

// The value of an attribute line "a=NAME:PT VALUE" for the payload type, or nothing.
std::optional<std::string_view> payload_attribute(std::string_view line, std::string_view name,
                                                  std::string_view payload_type) {
  const std::string prefix = "a=" + std::string(name) + ":";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, space) != payload_type) return std::nullopt;
  return line.substr(space + 1);
}

bool is_opus_rtpmap(std::string_view value) {
  // "opus/48000/2"
  const std::size_t first = value.find('/');
  const std::size_t second = value.find('/', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  return equal_ignoring_case(value.substr(0, first), "opus") &&
         value.substr(first + 1, second - first - 1) == "48000" && value.substr(second + 1) == "2";
}

}  // namespace

void WebRtcDescriptionDeleter::operator()(GstWebRTCSessionDescription* description) const {
  gst_webrtc_session_description_free(description);
}

Result<WebRtcDescriptionPtr> to_webrtc_description(const SessionDescription& description) {
  Result<GstWebRTCSDPType> type = sdp_type(description.type);
  if (!type) return std::unexpected(type.error());
  if (description.sdp.empty()) return stack_error("session description: the SDP text is empty");
  if (description.sdp.find('\0') != std::string::npos) {
    return stack_error("session description: the SDP text holds a NUL byte");
  }
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new(&message) != GST_SDP_OK) {
    return stack_error("session description: no memory for the SDP message");
  }
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                   static_cast<guint>(description.sdp.size()),
                                   message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    return stack_error("session description: the SDP text cannot be parsed");
  }
  // The description takes the message.
  return WebRtcDescriptionPtr(gst_webrtc_session_description_new(*type, message));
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
  return "inactive";
}

MediaDirection answer_direction(MediaDirection offered) {
  switch (offered) {
    case MediaDirection::SendOnly:
      return MediaDirection::RecvOnly;
    case MediaDirection::RecvOnly:
      return MediaDirection::SendOnly;
    case MediaDirection::SendRecv:
    case MediaDirection::Inactive:
      return offered;
  }
  return MediaDirection::Inactive;
}

bool OpusAudio::has_feedback(std::string_view type) const {
  return std::find(feedback.begin(), feedback.end(), type) != feedback.end();
}

std::optional<int> OpusAudio::extension_id(std::string_view uri) const {
  for (const auto& [id, extension_uri] : extensions) {
    if (extension_uri == uri) return id;
  }
  return std::nullopt;
}

Result<OpusAudio> find_opus_audio(std::string_view sdp) {
  const std::optional<AudioSection> section = first_audio_section(sdp);
  if (!section) return stack_error("the session description has no audio section");
  const std::vector<std::string_view> media = words(section->lines.front().substr(2));
  OpusAudio opus;
  opus.direction = section->session_direction;
  std::optional<std::string_view> chosen;
  for (std::size_t i = 3; i < media.size() && !chosen; ++i) {
    for (std::string_view line : section->lines) {
      const std::optional<std::string_view> rtpmap = payload_attribute(line, "rtpmap", media[i]);
      const std::optional<int> payload_type = number(media[i]);
      if (rtpmap && is_opus_rtpmap(*rtpmap) && payload_type && *payload_type >= 0 &&
          *payload_type <= 127) {
        chosen = media[i];
        opus.payload_type = static_cast<std::uint8_t>(*payload_type);
        break;
      }
    }
  }
  if (!chosen) return stack_error("the audio section offers no Opus at 48000 Hz with 2 channels");
  for (std::string_view line : section->lines) {
    if (std::optional<MediaDirection> d = direction_of(line)) opus.direction = *d;
    for (std::string_view key : {*chosen, std::string_view("*")}) {
      if (std::optional<std::string_view> fb = payload_attribute(line, "rtcp-fb", key)) {
        opus.feedback.emplace_back(*fb);
      }
    }
    if (std::optional<std::string_view> fmtp = payload_attribute(line, "fmtp", *chosen)) {
      opus.fmtp = std::string(*fmtp);
    }
    if (line.starts_with("a=extmap:")) {
      const std::vector<std::string_view> parts = words(line.substr(9));
      if (parts.size() >= 2) {
        const std::optional<int> id = number(parts[0].substr(0, parts[0].find('/')));
        if (id && *id >= 1 && *id <= 255) opus.extensions.emplace_back(*id, std::string(parts[1]));
      }
    }
  }
  return opus;
}

std::string answer_codec_caps(const OpusAudio& offered, std::uint32_t ssrc) {
  std::string caps =
      "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)" +
      std::to_string(offered.payload_type) + ", clock-rate=(int)48000, encoding-params=(string)2";
  if (offered.has_feedback("transport-cc")) caps += ", rtcp-fb-transport-cc=(boolean)true";
  if (std::optional<int> id = offered.extension_id(kTransportWideCcUri)) {
    caps += ", extmap-" + std::to_string(*id) + "=(string)\"" + kTransportWideCcUri + "\"";
  }
  caps += ", ssrc=(uint)" + std::to_string(ssrc);
  return caps;
}

std::string answer_following_offer(std::string_view answer_sdp, const OpusAudio& offered) {
  const std::string pt = std::to_string(offered.payload_type);
  std::string out;
  bool in_audio = false;
  bool audio_done = false;
  for (std::string_view line : sdp_lines(answer_sdp)) {
    if (line.empty()) continue;
    if (line.starts_with("m=")) {
      in_audio = !audio_done && line.starts_with("m=audio ");
      if (in_audio) {
        audio_done = true;
        std::vector<std::string_view> media = words(line.substr(2));
        std::string rewritten = "m=";
        for (std::size_t i = 0; i < std::min<std::size_t>(media.size(), 3); ++i) {
          rewritten += std::string(media[i]) + " ";
        }
        out += rewritten + pt + "\r\n";
        // What the answer says about the codec, in one place after the media line's own lines.
        continue;
      }
    }
    if (in_audio) {
      if (line.starts_with("a=rtpmap:") || line.starts_with("a=rtcp-fb:") ||
          line.starts_with("a=extmap:") || direction_of(line)) {
        if (line.starts_with("a=rtpmap:" + pt + " ")) {
          out += "a=rtpmap:" + pt + " opus/48000/2\r\n";
          if (offered.has_feedback("transport-cc")) {
            out += "a=rtcp-fb:" + pt + " transport-cc\r\n";
          }
          if (std::optional<int> id = offered.extension_id(kTransportWideCcUri)) {
            out += "a=extmap:" + std::to_string(*id) + " " + kTransportWideCcUri + "\r\n";
          }
          out += "a=" + std::string(direction_word(answer_direction(offered.direction))) + "\r\n";
        }
        continue;
      }
      if (line.starts_with("a=fmtp:") && !line.starts_with("a=fmtp:" + pt + " ")) continue;
    }
    out += std::string(line) + "\r\n";
  }
  return out;
}

bool sends_audio(std::string_view sdp) {
  const Result<OpusAudio> audio = find_opus_audio(sdp);
  if (audio) {
    return audio->direction == MediaDirection::SendRecv ||
           audio->direction == MediaDirection::SendOnly;
  }
  // An audio section without Opus still announces a track when its sender sends.
  const std::optional<AudioSection> section = first_audio_section(sdp);
  if (!section) return false;
  MediaDirection direction = section->session_direction;
  for (std::string_view line : section->lines) {
    if (std::optional<MediaDirection> d = direction_of(line)) direction = *d;
  }
  return direction == MediaDirection::SendRecv || direction == MediaDirection::SendOnly;
}

bool local_may_send(std::string_view local_sdp, std::string_view remote_sdp) {
  const Result<OpusAudio> local = find_opus_audio(local_sdp);
  const Result<OpusAudio> remote = find_opus_audio(remote_sdp);
  if (!local || !remote) return false;
  const bool we_send =
      local->direction == MediaDirection::SendRecv || local->direction == MediaDirection::SendOnly;
  const bool they_receive = remote->direction == MediaDirection::SendRecv ||
                            remote->direction == MediaDirection::RecvOnly;
  return we_send && they_receive;
}

}  // namespace quorvel
