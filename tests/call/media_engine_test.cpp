// The media engine, the default interceptors' additions, the codec caps and the local track.
#include "call/media_engine.h"

#include <gtest/gtest.h>

#include "call/peer_connection.h"

namespace quorvel {
namespace {

// Checks how the audio side of a call is set up, from the registered codec through to the caps and
// the description text. The engine starts with Opus alone, the default interceptors then add
// feedback and header extensions to that same engine, and the caps are built from the result.
// Other tests cover the refusals, the local track's fixed identifiers and the rewriting of SDP
// text. The fixture holds no state, so each test builds what it needs and they can run in any
// order.
class MediaEngineTest : public ::testing::Test {};

TEST_F(MediaEngineTest, EngineHoldsOnlyOpusUntilTheInterceptorsExtendIt) {
  Result<MediaEngine> engine = build_media_engine();
  ASSERT_TRUE(engine);
  std::vector<CodecDescription> audio = engine->codecs(MediaKind::Audio);
  // Fatal on purpose: the checks below index audio[0], which would be out of bounds on an empty
  // list.
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].mime_type, "audio/opus");
  EXPECT_EQ(audio[0].clock_rate, 48000u);
  EXPECT_EQ(audio[0].channels, 2);
  EXPECT_EQ(audio[0].sdp_fmtp_line, "");
  EXPECT_EQ(audio[0].payload_type, 111);
  EXPECT_TRUE(audio[0].rtcp_feedback.empty());
  EXPECT_TRUE(engine->codecs(MediaKind::Video).empty());
  EXPECT_TRUE(engine->header_extensions(MediaKind::Audio).empty());

  InterceptorRegistry registry;
  ASSERT_TRUE(register_default_interceptors(registry, *engine));
  EXPECT_TRUE(registry.nack_generator && registry.nack_responder && registry.receiver_reports &&
              registry.sender_reports && registry.transport_cc_feedback);
  // `audio` is a separate vector filled before the interceptors were registered, so it has to be
  // read again to show the added feedback.
  audio = engine->codecs(MediaKind::Audio);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].rtcp_feedback, (std::vector<RtcpFeedback>{{"transport-cc", ""}}));
  EXPECT_EQ(engine->header_extensions(MediaKind::Audio),
            (std::vector<std::string>{kTransportWideCcUri}));
  // Header extensions are kept per media kind and do not depend on a codec: video has four here
  // while its codec list stays empty.
  EXPECT_EQ(engine->header_extensions(MediaKind::Video).size(), 4u);
  EXPECT_TRUE(engine->codecs(MediaKind::Video).empty());

  // What the peer connection announces and sends.
  EXPECT_EQ(audio_codec_caps(*engine, kTrackSsrc),
            "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)111, "
            "clock-rate=(int)48000, encoding-params=(string)2, "
            "rtcp-fb-transport-cc=(boolean)true, extmap-1=(string)\"" +
                std::string(kTransportWideCcUri) + "\", ssrc=(uint)324478056");
}

TEST_F(MediaEngineTest, RegistrationRefusesATakenPayloadTypeAndIncompleteCodecs) {
  MediaEngine engine;
  ASSERT_TRUE(engine.register_codec(opus_codec()));
  // Keeps payload type 111 and changes only the name, so the clash is on the number, not on a
  // repeated codec.
  CodecDescription same_type = opus_codec();
  same_type.mime_type = "audio/PCMU";
  CodecDescription no_rate = opus_codec();
  // Moves off the taken 111, so that the refusal can only come from the incomplete codec and not
  // from a clash.
  no_rate.payload_type = 0;
  no_rate.clock_rate = 0;
  for (const CodecDescription& codec : {same_type, no_rate}) {
    const Status registered = engine.register_codec(codec);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().kind, ErrorKind::WebRtc);
  }
  EXPECT_FALSE(audio_codec_caps(MediaEngine{}, kTrackSsrc));
}

TEST_F(MediaEngineTest, LocalTrackHasTheFixedIdentifiersAndSsrc) {
  const std::shared_ptr<LocalTrack> track = make_track();
  const MediaStreamTrack& description = track->description();
  EXPECT_EQ(description.stream_id, "quorvel-t6v-stream");
  EXPECT_EQ(description.track_id, "quorvel-t6v-track");
  EXPECT_EQ(description.label, "quorvel-t6v-audio");
  EXPECT_EQ(description.kind, MediaKind::Audio);
  ASSERT_EQ(description.encodings.size(), 1u);
  EXPECT_EQ(description.encodings[0].rid, "");
  EXPECT_EQ(description.encodings[0].ssrc, 324478056u);
  EXPECT_EQ(description.encodings[0].codec.mime_type, "audio/opus");
  EXPECT_TRUE(description.encodings[0].codec.rtcp_feedback.empty());
}

TEST_F(MediaEngineTest, DescriptionTextGetsTheTrackIdentifiersAndCodecSpelling) {
  const std::string sdp =
      "v=0\r\n"
      "t=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=rtpmap:111 OPUS/48000/2\r\n"
      "a=ssrc:324478056 msid:quorvel-t6v-stream 5f1e\r\n"
      "a=ssrc:324478056 cname:x\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "a=rtpmap:111 OTHER/1\r\n";
  // The ssrc line's second identifier, 5f1e, gives way to the track's, and an a=msid line is added
  // at the end of the audio section, before m=application.
  const std::string with_msid = with_track_msid(sdp, "quorvel-t6v-stream", "quorvel-t6v-track");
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
  const std::string spelt = with_codec_names(with_msid, {opus_codec()});
  EXPECT_NE(spelt.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  // The search is case-sensitive, so the lower-case opus does not match it.
  EXPECT_EQ(spelt.find("OPUS"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
