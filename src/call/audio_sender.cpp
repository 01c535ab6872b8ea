/*
 * Encodes a computed sine tone with Opus and writes it to the call's track as RTP packets at a
 * real-time pace. One frame index drives everything: `make_pcm` derives the samples from it and
 * `tone_packet_header` the sequence number and timestamp, so sound and headers stay in step
 * without stored state. The track needs its sink before the sender starts, since the payload type
 * is read once and an unbound track refuses packets.
 */
#include "call/audio_sender.h"

#include <opus.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>

namespace quorvel {

namespace {

constexpr float kSampleRate = 48000.0f;
constexpr float kAngularFrequency = 2764.6015625f;  // nearest float to 2 pi x 440
constexpr float kAmplitude = 12000.0f;

// Lets the `unique_ptr` free the encoder on each early `co_return` as well as at the end.
struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

std::unexpected<Error> opus_failure(const char* operation, int code) {
  return fail(ErrorKind::Opus, std::string(operation) + ": " + opus_strerror(code));
}

}  // namespace

PcmFrame make_pcm(std::uint64_t index) {
  PcmFrame frame{};
  for (int k = 0; k < kSamplesPerChannel; ++k) {
    // Counting from the start of the tone joins the frames without a jump: frame 1 begins at n =
    // 960, or 0.02 s.
    const std::uint64_t n = index * kSamplesPerChannel + static_cast<std::uint64_t>(k);
    const float t = static_cast<float>(n) / kSampleRate;
    const float s = std::sin(t * kAngularFrequency);
    const float v = std::clamp(s * kAmplitude, -32768.0f, 32767.0f);
    const auto sample = static_cast<std::int16_t>(v);  // truncation toward zero
    frame[static_cast<std::size_t>(2 * k)] = sample;
    frame[static_cast<std::size_t>(2 * k + 1)] = sample;
  }
  return frame;
}

RtpHeader tone_packet_header(std::uint64_t index, std::uint8_t payload_type) {
  return RtpHeader{false, payload_type, static_cast<std::uint16_t>(index),
                   static_cast<std::uint32_t>(index * kSamplesPerChannel), kTrackSsrc};
}

asio::awaitable<Status> send_audio(std::shared_ptr<LocalTrack> track, StatusSink& status,
                                   std::shared_ptr<const std::atomic<bool>> stop) {
  const auto stopped = [&stop] { return stop && stop->load(); };
  int code = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
      opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &code));
  if (code != OPUS_OK || !encoder) co_return opus_failure("opus_encoder_create", code);

  std::vector<std::uint8_t> output(kOpusOutputBytes);
  std::uint64_t payload_bytes = 0;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const std::uint8_t payload_type = track->payload_type();
  for (std::uint64_t i = 0; i < kFramesSent; ++i) {
    const PcmFrame pcm = make_pcm(i);
    const opus_int32 produced = opus_encode(encoder.get(), pcm.data(), kSamplesPerChannel,
                                            output.data(), static_cast<opus_int32>(output.size()));
    if (produced < 0) co_return opus_failure("opus_encode", produced);
    // Checked between the pause and the next write, so a stop set while waiting lets no further
    // packet out.
    if (stopped()) co_return message_error("the sender was stopped");
    const auto size = static_cast<std::size_t>(produced);
    payload_bytes += size;
    Status written = track->write_rtp(
        build_rtp_packet(tone_packet_header(i, payload_type), std::span(output.data(), size)));
    if (!written) co_return written;
    // Counted from after the write, so encoding time adds to the 20 ms.
    pause.expires_after(std::chrono::milliseconds(20));
    co_await pause.async_wait(asio::use_awaitable);
  }
  // Catches a stop set during the last pause, before the totals are printed.
  if (stopped()) co_return message_error("the sender was stopped");
  status.print("RTP_PACKETS_SENT=", std::uint64_t{kFramesSent});
  status.print("RTP_PAYLOAD_BYTES_SENT=", payload_bytes);
  co_return Status{};
}

}  // namespace quorvel
