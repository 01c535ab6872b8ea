/*
 * Hands RTP packets to the sink bound last, and supplies the caps text and names for the call's
 * audio track.
 */
#include "call/audio_track.h"

namespace quorvel {

std::string opus_caps(std::uint32_t ssrc) {
  return "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)" +
         std::to_string(kOpusPayloadType) +
         ", clock-rate=(int)48000, encoding-params=(string)2, "
         "rtcp-fb-transport-cc=(boolean)true, extmap-1=(string)\"" +
         kTransportWideCcUri + "\", ssrc=(uint)" + std::to_string(ssrc);
}

void LocalTrack::bind(std::shared_ptr<PacketSink> sink) { sink_ = std::move(sink); }

// Without a sink the packet is dropped and the caller gets an error, so `bind` must come first.
Status LocalTrack::write_rtp(std::vector<std::uint8_t> packet) {
  if (!sink_) return fail(ErrorKind::WebRtc, "track not added to a peer connection");
  return sink_->push(std::move(packet));
}

// Before `bind` this gives the default, whatever type was negotiated.
std::uint8_t LocalTrack::payload_type() const {
  return sink_ ? sink_->payload_type() : kOpusPayloadType;
}

std::shared_ptr<LocalTrack> make_track() {
  return std::make_shared<LocalTrack>(
      MediaStreamTrack{"quorvel-t6v-stream", "quorvel-t6v-track", "quorvel-t6v-audio", kTrackSsrc});
}

}  // namespace quorvel
