// The test tone, the RTP packets of the sender and the sender's run against a recording track.
#include <gtest/gtest.h>
#include <opus.h>

#include <vector>

#include "call/audio_sender.h"
#include "call/rtp_packet.h"
#include "call_test_support.h"
#include "support/recording_status_sink.h"

namespace quorvel {
namespace {

class ToneSenderTest : public ::testing::Test {};

TEST_F(ToneSenderTest, FirstSamplesOfFramesZeroAndOneAreTheToneTruncatedTowardZero) {
  struct Case {
    std::uint64_t frame;
    std::vector<std::int16_t> first;
  } cases[] = {
      {0, {0, 690, 1379, 2063, 2740}},
      {1, {-11412, -11180}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const PcmFrame pcm = make_pcm(c.frame);
    for (std::size_t k = 0; k < c.first.size(); ++k) {
      EXPECT_EQ(pcm[2 * k], c.first[k]) << "left " << k;
      EXPECT_EQ(pcm[2 * k + 1], c.first[k]) << "right " << k;
    }
  }
}

TEST_F(ToneSenderTest, ToneStaysWithinItsAmplitudeOverAllHundredFrames) {
  for (std::uint64_t frame = 0; frame < 100; ++frame) {
    for (const std::int16_t sample : make_pcm(frame)) ASSERT_LE(std::abs(int{sample}), 12000);
  }
}

TEST_F(ToneSenderTest, PacketHeadersOfTheFirstAndLastFrame) {
  const std::uint8_t payload[] = {0xAA, 0xBB};
  struct Case {
    std::uint64_t frame;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {0, {0x80, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x57, 0x24, 0x68, 0xAA, 0xBB}},
      {99, {0x80, 0x6F, 0x00, 0x63, 0x00, 0x01, 0x73, 0x40, 0x13, 0x57, 0x24, 0x68, 0xAA, 0xBB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(build_rtp_packet(tone_packet_header(c.frame), payload), c.bytes);
  }
}

TEST_F(ToneSenderTest, ParsesHeadersWithCsrcsExtensionAndPadding) {
  // CC=1, X=1 with one extension word, P=1 with 2 padding bytes; payload is {0x01, 0x02}.
  const std::vector<std::uint8_t> packet = {
      0xB1, 0xEF, 0x12, 0x34, 0x00, 0x00, 0x03, 0xC0, 0x13, 0x57, 0x24, 0x68,  // fixed header
      0xDE, 0xAD, 0xBE, 0xEF,                                                  // CSRC
      0xBE, 0xDE, 0x00, 0x01, 0x10, 0xFF, 0x00, 0x00,                          // extension
      0x01, 0x02, 0x00, 0x02};                                                 // payload, padding
  const std::optional<RtpView> view = parse_rtp_packet(packet);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->header.marker);
  EXPECT_EQ(view->header.payload_type, 111);
  EXPECT_EQ(view->header.sequence_number, 0x1234);
  EXPECT_EQ(view->header.timestamp, 960u);
  EXPECT_EQ(view->header.ssrc, 0x13572468u);
  EXPECT_EQ(std::vector<std::uint8_t>(view->payload.begin(), view->payload.end()),
            (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_FALSE(parse_rtp_packet(std::vector<std::uint8_t>(11, 0x80)));
  EXPECT_FALSE(parse_rtp_packet(std::vector<std::uint8_t>(12, 0x40)));  // version 1
}

// Where the track's packets go in these tests: kept, or refused from the n-th on.
class RecordingSink final : public PacketSink {
 public:
  explicit RecordingSink(std::size_t refuse_from = SIZE_MAX) : refuse_from_(refuse_from) {}
  Status push(std::vector<std::uint8_t> packet) override {
    if (packets.size() >= refuse_from_) return fail(ErrorKind::WebRtc, "connection closed");
    packets.push_back(std::move(packet));
    return {};
  }
  std::vector<std::vector<std::uint8_t>> packets;

 private:
  std::size_t refuse_from_;
};

TEST_F(ToneSenderTest, SendsHundredPacedPacketsAndReportsTheirPayloadBytes) {
  auto sink = std::make_shared<RecordingSink>();
  std::shared_ptr<LocalTrack> track = make_track();
  track->bind(sink);
  asio::io_context context;
  testing::RecordingStatusSink status;
  const auto started = std::chrono::steady_clock::now();
  const Status sent = testing::run_to_end(context, send_audio(track, status));
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string out = status.written();
  ASSERT_TRUE(sent) << sent.error().message;

  ASSERT_EQ(sink->packets.size(), 100u);
  std::uint64_t payload_bytes = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, nullptr);
  std::vector<opus_int16> pcm(1920);
  for (std::size_t i = 0; i < sink->packets.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<RtpView> view = parse_rtp_packet(sink->packets[i]);
    ASSERT_TRUE(view);
    EXPECT_EQ(sink->packets[i][0], 0x80);  // version 2, no padding, extension or CSRC
    EXPECT_FALSE(view->header.marker);
    EXPECT_EQ(view->header.payload_type, 111);
    EXPECT_EQ(view->header.sequence_number, i);
    EXPECT_EQ(view->header.timestamp, i * 960);
    EXPECT_EQ(view->header.ssrc, 0x13572468u);
    payload_bytes += view->payload.size();
    // Each payload is one 20 ms stereo Opus packet.
    EXPECT_EQ(opus_decode(decoder, view->payload.data(),
                          static_cast<opus_int32>(view->payload.size()), pcm.data(), 960, 0),
              960);
  }
  opus_decoder_destroy(decoder);
  EXPECT_EQ(out,
            "RTP_PACKETS_SENT=100\nRTP_PAYLOAD_BYTES_SENT=" + std::to_string(payload_bytes) + "\n");
  EXPECT_GE(took, std::chrono::milliseconds(100 * 20));  // a 20 ms pause after every packet
}

TEST_F(ToneSenderTest, RefusedWriteEndsTheSenderWithTheStackErrorAndNoSummary) {
  auto sink = std::make_shared<RecordingSink>(50);
  std::shared_ptr<LocalTrack> track = make_track();
  track->bind(sink);
  asio::io_context context;
  testing::RecordingStatusSink status;
  const Status sent = testing::run_to_end(context, send_audio(track, status));
  EXPECT_EQ(status.written(), "");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::WebRtc);
  EXPECT_EQ(sent.error().message, "connection closed");
  EXPECT_EQ(sink->packets.size(), 50u);
}

TEST_F(ToneSenderTest, TrackNotAddedToAPeerConnectionRefusesPackets) {
  asio::io_context context;
  testing::RecordingStatusSink status;
  const Status sent = testing::run_to_end(context, send_audio(make_track(), status));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::WebRtc);
}

}  // namespace
}  // namespace quorvel
