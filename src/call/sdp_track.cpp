// The local description's text edited for the track: its msid and the codec names' spelling.
#include <string>
#include <string_view>
#include <vector>

#include "call/sdp.h"

namespace quorvel {

std::string with_opus_name(std::string sdp) {
  const std::string prefix = std::to_string(kOpusPayloadType) + " ";
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  if (!message) return sdp;
  for (guint m = 0; m < gst_sdp_message_medias_len(message->get()); ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message->get(), m));
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      if (attribute->key == nullptr || std::string_view(attribute->key) != "rtpmap" ||
          attribute->value == nullptr) {
        continue;
      }
      const std::string value = attribute->value;  // "PT NAME/RATE[/CHANNELS]"
      const std::size_t name_end = value.find('/', prefix.size());
      if (!value.starts_with(prefix) || name_end == std::string::npos) continue;
      const std::string renamed = prefix + "opus" + value.substr(name_end);
      GstSDPAttribute replacement;
      gst_sdp_attribute_set(&replacement, "rtpmap", renamed.c_str());
      gst_sdp_media_replace_attribute(media, i, &replacement);
    }
  }
  return sdp_text(*message->get());
}

std::string with_track_msid(std::string sdp, const std::string& stream_id,
                            const std::string& track_id) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  if (!message) return sdp;
  const std::string msid = stream_id + " " + track_id;
  for (guint m = 0; m < gst_sdp_message_medias_len(message->get()); ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message->get(), m));
    if (gst_sdp_media_get_media(media) == nullptr ||
        std::string_view(gst_sdp_media_get_media(media)) != "audio") {
      continue;
    }
    bool msid_written = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      if (attribute->key == nullptr) continue;
      const std::string_view key = attribute->key;
      std::string value = attribute->value != nullptr ? attribute->value : "";
      if (key == "msid") {
        value = msid;
        msid_written = true;
      } else if (key == "ssrc" && value.find(" msid:") != std::string::npos) {
        value = value.substr(0, value.find(" msid:")) + " msid:" + msid;
      } else {
        continue;
      }
      GstSDPAttribute replacement;
      gst_sdp_attribute_set(&replacement, std::string(key).c_str(), value.c_str());
      gst_sdp_media_replace_attribute(media, i, &replacement);
    }
    if (!msid_written) gst_sdp_media_add_attribute(media, "msid", msid.c_str());
  }
  return sdp_text(*message->get());
}

}  // namespace quorvel
