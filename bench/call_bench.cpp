// Figures of the call's sender: the CPU time it spends per packet (tone frame, Opus encoding, RTP
// packet, hand-over to the track), measured in a tight loop and over a real paced run of
// send_audio. Gathering and connection times need two networks: the call's network test
// (tests/call/test_call_network.py) prints them.
#include <opus.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <ctime>
#include <vector>

#include "call/audio_sender.h"
#include "call/audio_track.h"
#include "call/rtp_packet.h"
#include "common/status_output.h"

namespace {

double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Keeps only a count, as a track bound to a connection that accepts everything.
class CountingSink final : public quorvel::PacketSink {
 public:
  quorvel::Status push(std::vector<std::uint8_t> packet) override {
    bytes += packet.size();
    return {};
  }
  std::size_t bytes = 0;
};

}  // namespace

int main() {
  using namespace quorvel;
  constexpr int kRounds = 50;  // 50 x 100 packets

  // 1. The per-packet work alone.
  auto sink = std::make_shared<CountingSink>();
  std::shared_ptr<LocalTrack> track = make_track();
  track->bind(sink);
  int code = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &code);
  if (code != OPUS_OK) return 1;
  std::vector<std::uint8_t> output(kOpusOutputBytes);
  const double loop_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int round = 0; round < kRounds; ++round) {
    for (std::uint64_t i = 0; i < kFramesSent; ++i) {
      const PcmFrame pcm = make_pcm(i);
      const int produced = opus_encode(encoder, pcm.data(), kSamplesPerChannel, output.data(),
                                       static_cast<opus_int32>(output.size()));
      if (produced < 0) return 1;
      if (!track->write_rtp(
              build_rtp_packet(tone_packet_header(i),
                               std::span(output.data(), static_cast<std::size_t>(produced))))) {
        return 1;
      }
    }
  }
  const double loop_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - loop_start;
  opus_encoder_destroy(encoder);
  std::printf("sender work per packet (tone, Opus encode, RTP packet, track write): %.1f us CPU\n",
              loop_cpu / (kRounds * kFramesSent) * 1e6);

  // 2. A real paced run: 100 packets, 20 ms apart; process CPU time over the whole run (it
  // prints its own two summary lines).
  asio::io_context context;
  auto paced_sink = std::make_shared<CountingSink>();
  std::shared_ptr<LocalTrack> paced_track = make_track();
  paced_track->bind(paced_sink);
  const double run_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  StreamStatusSink standard_output(stdout);
  auto outcome =
      asio::co_spawn(context, send_audio(paced_track, standard_output), asio::use_future);
  context.run();
  const double run_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - run_start;
  if (!outcome.get()) return 1;
  std::printf("send_audio paced run: %.1f us CPU per packet (%zu bytes sent)\n",
              run_cpu / kFramesSent * 1e6, paced_sink->bytes);
  return 0;
}
