// The call's test tone and its sender: `make_pcm` computes one 20 ms stereo frame of a 440 Hz
// sine; `send_audio` encodes 100 frames with libopus and writes each as one RTP packet to the
// local audio track, 20 ms apart. `send_audio` runs as its own task on the runtime's workers and
// shares only the track with the rest of the call.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "call/audio_track.h"
#include "call/rtp_packet.h"
#include "common/error.h"
#include "common/status_output.h"

namespace quorvel {

inline constexpr int kSamplesPerChannel = 960;  // 20 ms at 48 kHz
inline constexpr int kSamplesPerFrame = 2 * kSamplesPerChannel;
inline constexpr int kFramesSent = 100;
inline constexpr std::size_t kOpusOutputBytes = 4000;

using PcmFrame = std::array<std::int16_t, kSamplesPerFrame>;

// Frame `index` of the tone, interleaved left/right, phase-continuous across frames.
PcmFrame make_pcm(std::uint64_t index);

// The header of the packet that carries frame `index`: the negotiated payload type (111 unless
// the other side offered Opus elsewhere), sequence number
// `index`, timestamp `index` x 960, SSRC 0x13572468, marker 0.
RtpHeader tone_packet_header(std::uint64_t index, std::uint8_t payload_type = kOpusPayloadType);

// Encodes and writes the 100 packets, then prints "RTP_PACKETS_SENT=100" and
// "RTP_PAYLOAD_BYTES_SENT=" with the sum of the Opus packet sizes on `status`. Once `stop` is set
// it writes and prints nothing more and ends with an error.
asio::awaitable<Status> send_audio(std::shared_ptr<LocalTrack> track, StatusSink& status,
                                   std::shared_ptr<const std::atomic<bool>> stop = nullptr);

}  // namespace quorvel
