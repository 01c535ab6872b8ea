// The codec caps, the local track and the description text edited for them.
#include "call/audio_track.h"

#include <gtest/gtest.h>

#include "call/sdp.h"

namespace quorvel {
namespace {

// What the peer connection announces and sends.
TEST(AudioTrackTest, OpusCapsNameTheCodecFeedbackExtensionAndSsrc) {
  // The expected text ends in a literal SSRC although the argument is the constant, so a changed
  // kTrackSsrc fails here instead of passing unnoticed. The comparison is of the whole string, so
  // field order and spacing count too.
  EXPECT_EQ(opus_caps(kTrackSsrc),
            "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)111, "
            "clock-rate=(int)48000, encoding-params=(string)2, "
            "rtcp-fb-transport-cc=(boolean)true, extmap-1=(string)\"" +
                std::string(kTransportWideCcUri) + "\", ssrc=(uint)324478056");
}

// The identifiers are spelt out as literals, so a change to the track's own values shows up here.
TEST(AudioTrackTest, LocalTrackHasTheFixedIdentifiersAndSsrc) {
  const std::shared_ptr<LocalTrack> track = make_track();
  const MediaStreamTrack& description = track->description();
  EXPECT_EQ(description.stream_id, "quorvel-t6v-stream");
  EXPECT_EQ(description.track_id, "quorvel-t6v-track");
  EXPECT_EQ(description.label, "quorvel-t6v-audio");
  EXPECT_EQ(description.ssrc, 324478056u);
}

TEST(AudioTrackTest, DescriptionTextGetsTheTrackIdentifiersAndCodecSpelling) {
  // The data channel section repeats payload type 111 under another codec name, and the first ssrc
  // line carries a foreign track id, 5f1e.
  const std::string sdp =
      "v=0\r\n"
      "t=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=rtpmap:111 OPUS/48000/2\r\n"
      "a=ssrc:324478056 msid:quorvel-t6v-stream 5f1e\r\n"
      "a=ssrc:324478056 cname:x\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "a=rtpmap:111 OTHER/1\r\n";
  const std::string with_msid = with_track_msid(sdp, "quorvel-t6v-stream", "quorvel-t6v-track");
  // Three rules are pinned: 5f1e gives way to the track id, the cname line stays as it was, and
  // one a=msid line is added at the end of the audio section, ahead of the next m= line.
  EXPECT_EQ(with_msid,
            "v=0\r\n"
            "t=0 0\r\n"
            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
            "a=rtpmap:111 OPUS/48000/2\r\n"
            "a=ssrc:324478056 msid:quorvel-t6v-stream quorvel-t6v-track\r\n"
            "a=ssrc:324478056 cname:x\r\n"
            "a=msid:quorvel-t6v-stream quorvel-t6v-track\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
            "a=rtpmap:111 OTHER/1\r\n");
  const std::string spelt = with_opus_name(with_msid);
  EXPECT_NE(spelt.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  EXPECT_EQ(spelt.find("OPUS"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
