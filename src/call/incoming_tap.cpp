#include "call/incoming_tap.h"

#include <string>
#include <vector>

namespace quorvel {

namespace {

std::uint32_t rtcp_sender_ssrc(const guint8* bytes, gsize size) {
  if (size < 8) return 0;
  return (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
         (std::uint32_t{bytes[6]} << 8) | std::uint32_t{bytes[7]};
}

// Takes an incoming packet away from the RTP session when it belongs to the remote track: every
// RTP packet, and RTCP sent under the local SSRC. Returns true when the packet was taken.
bool take_incoming(Shared& shared, GstBuffer* buffer, bool rtcp) {
  // Nothing from a peer that has not been authenticated reaches the track or the RTP session.
  if (!shared.authentication->verified()) return true;
  shared.events.report_peer_media();
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  bool taken = true;
  if (rtcp) {
    const std::uint32_t local = shared.local_ssrc.load();
    taken = local != 0 && rtcp_sender_ssrc(map.data, map.size) == local;
  }
  // RTP of another payload type than the negotiated Opus one is taken away but not delivered.
  const int payload_type = shared.remote_payload_type.load();
  const bool deliver =
      rtcp || payload_type < 0 || (map.size >= 2 && (map.data[1] & 0x7F) == payload_type);
  if (taken && deliver) {
    if (std::shared_ptr<RemoteTrack> track = shared.remote_track.load()) {
      track->deliver(TrackEvent{rtcp ? TrackEvent::Kind::Rtcp : TrackEvent::Kind::Rtp,
                                std::vector<std::uint8_t>(map.data, map.data + map.size)});
    }
  }
  gst_buffer_unmap(buffer, &map);
  return taken;
}

struct ProbeContext {
  std::shared_ptr<Shared> shared;
  bool rtcp;
};

GstPadProbeReturn on_incoming(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& context = *static_cast<ProbeContext*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    return take_incoming(*context.shared, GST_PAD_PROBE_INFO_BUFFER(info), context.rtcp)
               ? GST_PAD_PROBE_DROP
               : GST_PAD_PROBE_OK;
  }
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = gst_buffer_list_length(list); i > 0; --i) {
      if (take_incoming(*context.shared, gst_buffer_list_get(list, i - 1), context.rtcp)) {
        gst_buffer_list_remove(list, i - 1, 1);
      }
    }
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void on_rtpbin_pad_added(GstElement*, GstPad* pad, gpointer data) {
  gchar* name = gst_pad_get_name(pad);
  const std::string pad_name = name ? name : "";
  g_free(name);
  const bool rtp = pad_name.starts_with("recv_rtp_sink_");
  const bool rtcp = pad_name.starts_with("recv_rtcp_sink_");
  if (!rtp && !rtcp) return;
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_incoming, new ProbeContext{*static_cast<std::shared_ptr<Shared>*>(data), rtcp},
      [](gpointer p) { delete static_cast<ProbeContext*>(p); });
}

}  // namespace quorvel
