// The local track's sending path: an appsrc linked to the transceiver's sink pad. It takes
// packets only once the transceiver is negotiated to send and the DTLS peer is authenticated,
// and announces the negotiated payload type to the sender. Any thread.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "call/audio_track.h"
#include "call/peer_authentication.h"
#include "common/error.h"

namespace quorvel {

class OutgoingTrack final : public PacketSink {
 public:
  OutgoingTrack(GstElement* appsrc, std::shared_ptr<const PeerAuthentication> authentication)
      : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), authentication_(std::move(authentication)) {}
  ~OutgoingTrack() override { gst_object_unref(appsrc_); }
  Status push(std::vector<std::uint8_t> packet) override {
    const int negotiated = payload_type_.load();
    if (negotiated < 0) {
      return fail(ErrorKind::WebRtc,
                  "RTP packet refused: the audio track is not negotiated for sending");
    }
    // Nothing goes to a peer whose certificate was not checked against its description.
    if (!authentication_->verified()) {
      return fail(ErrorKind::WebRtc, "RTP packet refused: the DTLS peer is not authenticated");
    }
    if (packet.size() < 2 || (packet[1] & 0x7F) != negotiated) {
      return fail(ErrorKind::WebRtc, "RTP packet refused: payload type other than the negotiated " +
                                         std::to_string(negotiated));
    }
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    if (flow != GST_FLOW_OK) {
      return fail(ErrorKind::WebRtc, std::string("RTP packet refused: ") + gst_flow_get_name(flow));
    }
    return {};
  }
  std::uint8_t payload_type() const override {
    const int negotiated = payload_type_.load();
    return negotiated < 0 ? kOpusPayloadType : static_cast<std::uint8_t>(negotiated);
  }
  // The negotiated payload type, or -1 while the track may not send.
  void set_sending(int payload_type) { payload_type_.store(payload_type); }

 private:
  GstElement* appsrc_;
  std::shared_ptr<const PeerAuthentication> authentication_;
  std::atomic<int> payload_type_{-1};
};

}  // namespace quorvel
