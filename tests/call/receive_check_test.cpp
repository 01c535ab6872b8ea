// The received-audio check, the stopped sender and the state report, fed through a real remote
// track by the real sender or by hand-made packets.
#include <gtest/gtest.h>
#include <opus.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <functional>

#include "call/audio_receiver.h"
#include "call/audio_sender.h"
#include "call/rtp_packet.h"
#include "call_test_support.h"
#include "support/recording_status_sink.h"

namespace quorvel {
namespace {

// Hands every packet of a local track to a remote track, as a connection would.
class LoopbackSink final : public PacketSink {
 public:
  explicit LoopbackSink(std::shared_ptr<RemoteTrack> remote) : remote_(std::move(remote)) {}
  Status push(std::vector<std::uint8_t> packet) override {
    // Something other than RTP between the packets, which the check must skip.
    remote_->deliver(TrackEvent{TrackEvent::Kind::Rtcp, {0x81, 0xC9, 0x00, 0x01}});
    remote_->deliver(TrackEvent{TrackEvent::Kind::Rtp, std::move(packet)});
    return {};
  }

 private:
  std::shared_ptr<RemoteTrack> remote_;
};

class ReceiveCheckTest : public ::testing::Test {
 protected:
  asio::io_context context;
  std::shared_ptr<RemoteTrack> remote = std::make_shared<RemoteTrack>(context.get_executor());
  // What the check printed; a case of a table starts with a fresh one.
  std::unique_ptr<testing::RecordingStatusSink> status =
      std::make_unique<testing::RecordingStatusSink>();

  void deliver_rtp(std::uint64_t index, std::vector<std::uint8_t> payload) {
    ASSERT_TRUE(remote->deliver(
        TrackEvent{TrackEvent::Kind::Rtp, build_rtp_packet(tone_packet_header(index), payload)}));
  }

  Status check(std::chrono::milliseconds read_limit = std::chrono::milliseconds(20000)) {
    return testing::run_to_end(context, receive_audio(remote, *status, read_limit));
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST_F(ReceiveCheckTest, HundredTonePacketsFromTheSenderPass) {
  std::shared_ptr<LocalTrack> local = make_track();
  local->bind(std::make_shared<LoopbackSink>(remote));
  asio::co_spawn(context, send_audio(local, *status), asio::detached);
  const Status received = check();
  const std::vector<std::string> lines = lines_of(status->written());
  ASSERT_TRUE(received) << received.error().message;
  ASSERT_EQ(lines.size(), 6u);
  // The receive counters come out first: the sender's summary follows its last pause.
  EXPECT_EQ(lines[0], "RTP_PACKETS_RECEIVED=100");
  EXPECT_EQ(lines[2], "OPUS_DECODED_SAMPLES=192000");
  EXPECT_NE(lines[3], "OPUS_DECODED_NONZERO_SAMPLES=0");
  EXPECT_EQ(lines[1].substr(lines[1].find('=')), lines[5].substr(lines[5].find('=')))
      << "payload bytes received and sent differ";
}

TEST_F(ReceiveCheckTest, SilenceFailsAfterPrintingTheCounters) {
  // Empty payloads decode (as lost packets) to 960 samples of silence per channel.
  for (std::uint64_t i = 0; i < 100; ++i) deliver_rtp(i, {});
  const Status received = check();
  EXPECT_EQ(status->written(),
            "RTP_PACKETS_RECEIVED=100\nRTP_PAYLOAD_BYTES_RECEIVED=0\n"
            "OPUS_DECODED_SAMPLES=192000\nOPUS_DECODED_NONZERO_SAMPLES=0\n");
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind, ErrorKind::Other);
  EXPECT_EQ(received.error().message, "REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED");
}

TEST_F(ReceiveCheckTest, FailuresBeforeTheHundredthPacketPrintNothing) {
  struct Case {
    const char* name;
    std::size_t packets_first;
    bool end_stream;
    bool oversized_packet;  // a corrupt one
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {"stream ends", 10, true, false, ErrorKind::Other, "REMOTE_TRACK_ENDED"},
      {"packets stop coming", 10, false, false, ErrorKind::Other, "REMOTE_RTP_TIMEOUT"},
      // Code 3 (several frames) with a frame count of 0 is no Opus packet.
      {"a packet that does not decode", 3, false, true, ErrorKind::Opus,
       "opus_decode: corrupted stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remote = std::make_shared<RemoteTrack>(context.get_executor());
    status = std::make_unique<testing::RecordingStatusSink>();
    for (std::size_t i = 0; i < c.packets_first; ++i) deliver_rtp(i, {});
    if (c.oversized_packet) deliver_rtp(c.packets_first, {0x03, 0x00});
    if (c.end_stream) remote->end();
    const Status received = check(std::chrono::milliseconds(200));
    EXPECT_EQ(status->written(), "");
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().kind, c.kind);
    EXPECT_EQ(received.error().message, c.message);
  }
}

// Other stacks may put 40 or 60 ms of audio in one packet (legal up to 120 ms): such packets
// decode whole and count every sample.
TEST_F(ReceiveCheckTest, LongerPacketsOfOtherStacksDecode) {
  for (const int milliseconds : {40, 60, 120}) {
    SCOPED_TRACE(milliseconds);
    remote = std::make_shared<RemoteTrack>(context.get_executor());
    status = std::make_unique<testing::RecordingStatusSink>();
    const int samples = 48 * milliseconds;
    int code = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &code);
    ASSERT_EQ(code, OPUS_OK);
    std::vector<opus_int16> pcm(2 * static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i % 64) * 300);
    std::vector<std::uint8_t> packet(4000);
    const int size = opus_encode(encoder, pcm.data(), samples, packet.data(), 4000);
    opus_encoder_destroy(encoder);
    ASSERT_GT(size, 0);
    packet.resize(static_cast<std::size_t>(size));
    for (std::uint64_t i = 0; i < 100; ++i) deliver_rtp(i, packet);
    const Status received = check();
    const std::vector<std::string> lines = lines_of(status->written());
    ASSERT_TRUE(received) << received.error().message;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "OPUS_DECODED_SAMPLES=" + std::to_string(100 * 2 * samples));
  }
}

// The peer's stream as it arrives over time: RTP packets every 20 ms (some lost on the way) and
// the peer's RTCP every 50 ms, which goes on after its last packet, as a live peer's does, until
// `rtcp_for` has passed.
struct PacedStream {
  std::uint64_t packets = 100;
  std::uint64_t lost_index = 100;  // none lost when >= packets
  std::chrono::milliseconds rtcp_for{0};
};

TEST_F(ReceiveCheckTest, TheLimitRunsFromTheLastPacketAndRtcpDoesNotExtendIt) {
  struct Case {
    const char* name;
    PacedStream stream;
    const char* error;  // nullptr: the check passes
  } cases[] = {
      // 100 packets over 2 s, longer than the 300 ms limit: each packet restarts it.
      {"all packets, paced", {100, 100, std::chrono::milliseconds(2500)}, nullptr},
      // The packet with index 57 never comes; the peer's RTCP keeps coming for 10 s.
      {"one packet lost, steady RTCP", {100, 57, std::chrono::milliseconds(10000)},
       "REMOTE_RTP_TIMEOUT"},
      // The peer stops sending early; the RTCP that follows does not keep the check alive.
      {"packets stop, steady RTCP", {30, 100, std::chrono::milliseconds(10000)},
       "REMOTE_RTP_TIMEOUT"},
  };
  // One 20 ms packet of a sawtooth, sent again and again.
  int code = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &code);
  ASSERT_EQ(code, OPUS_OK);
  std::vector<opus_int16> pcm(2 * 960);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i % 64) * 300);
  std::vector<std::uint8_t> payload(4000);
  const int size = opus_encode(encoder, pcm.data(), 960, payload.data(), 4000);
  opus_encoder_destroy(encoder);
  ASSERT_GT(size, 0);
  payload.resize(static_cast<std::size_t>(size));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remote = std::make_shared<RemoteTrack>(context.get_executor());
    status = std::make_unique<testing::RecordingStatusSink>();
    asio::steady_timer rtp_clock(context);
    asio::steady_timer rtcp_clock(context);
    std::uint64_t next_packet = 0;
    std::function<void()> send_packet = [&] {
      if (next_packet >= c.stream.packets) return;
      if (next_packet != c.stream.lost_index) deliver_rtp(next_packet, payload);
      ++next_packet;
      rtp_clock.expires_after(std::chrono::milliseconds(20));
      rtp_clock.async_wait([&](asio::error_code error) {
        if (!error) send_packet();
      });
    };
    const auto rtcp_end = std::chrono::steady_clock::now() + c.stream.rtcp_for;
    std::function<void()> send_rtcp = [&] {
      if (std::chrono::steady_clock::now() >= rtcp_end) return;
      remote->deliver(TrackEvent{TrackEvent::Kind::Rtcp, {0x81, 0xC8, 0x00, 0x06}});
      rtcp_clock.expires_after(std::chrono::milliseconds(50));
      rtcp_clock.async_wait([&](asio::error_code error) {
        if (!error) send_rtcp();
      });
    };
    send_packet();
    send_rtcp();

    Status received = Status{};
    bool ended = false;
    bool rtcp_still_flowing = false;
    asio::co_spawn(context, receive_audio(remote, *status, std::chrono::milliseconds(300)),
                   [&](std::exception_ptr, Status outcome) {
                     received = std::move(outcome);
                     ended = true;
                     // The check is over: the peer's stream is no longer of interest.
                     rtp_clock.cancel();
                     rtcp_clock.cancel();
                     rtcp_still_flowing = std::chrono::steady_clock::now() < rtcp_end;
                   });
    context.restart();
    context.run();
    ASSERT_TRUE(ended);
    if (c.error == nullptr) {
      ASSERT_TRUE(received) << received.error().message;
      EXPECT_NE(status->written().find("RTP_PACKETS_RECEIVED=100\n"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().message, c.error);
    EXPECT_EQ(status->written(), "");
    // It ended on its own while the RTCP was still coming, not because the RTCP stopped.
    EXPECT_TRUE(rtcp_still_flowing);
  }
}

TEST_F(ReceiveCheckTest, StoppedSenderWritesAndPrintsNothingMore) {
  struct CountingSink final : PacketSink {
    std::atomic<int> packets{0};
    Status push(std::vector<std::uint8_t>) override {
      ++packets;
      return {};
    }
  };
  auto sink = std::make_shared<CountingSink>();
  std::shared_ptr<LocalTrack> local = make_track();
  local->bind(sink);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer later(context, std::chrono::milliseconds(200));
  later.async_wait([&](asio::error_code) { stop->store(true); });
  const Status sent = testing::run_to_end(context, send_audio(local, *status, stop));
  EXPECT_EQ(status->written(), "");
  EXPECT_FALSE(sent);
  // About ten packets went out in the 200 ms before the stop, none after it.
  EXPECT_GT(sink->packets.load(), 0);
  EXPECT_LT(sink->packets.load(), 50);
}

TEST_F(ReceiveCheckTest, StateReportIsItsFourteenLines) {
  for (const bool turn_configured : {false, true}) {
    SCOPED_TRACE(turn_configured);
    status = std::make_unique<testing::RecordingStatusSink>();
    print_state_report(*status, turn_configured);
    EXPECT_EQ(
        status->written(),
        std::string("\n===== T6V-B STATE =====\nTWO_WINDOWS_REQUIRED=TRUE\n"
                    "DIFFERENT_NETWORKS_REQUIRED=TRUE\nWEBRTC_CONNECTED=PASS\nOPUS_ENCODE=PASS\n"
                    "RTP_TRANSMIT=PASS\nRTP_RECEIVE=PASS\nOPUS_DECODE=PASS\n"
                    "OPUS_DECODED_SIGNAL=PASS\nREAL_AUDIO_ENDPOINT_USED=FALSE\nTURN_CONFIGURED=") +
            (turn_configured ? "TRUE" : "FALSE") +
            "\nIMPLEMENTATION_FREEZE=FALSE\nK7_W2_T6V_C=PASS\n");
  }
}

}  // namespace
}  // namespace quorvel
