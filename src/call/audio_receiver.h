// Whether a call worked: `receive_audio` reads the first 100 RTP packets of the remote track,
// decodes them with libopus and counts what arrived; the state report is the block that ends a
// fully successful call. All run on the call session's task.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "call/call_diagnosis.h"
#include "call/remote_track.h"
#include "common/error.h"
#include "common/status_output.h"

namespace quorvel {

struct ReceiveCounters {
  std::uint64_t packets = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t decoded_samples = 0;
  std::uint64_t nonzero_samples = 0;
};

// Samples per channel of the longest Opus packet (120 ms at 48 kHz).
inline constexpr int kLongestPacketSamples = 5760;

// How long the check waits for the next RTP packet, counted from the check's start and from the
// last RTP packet; RTCP and other events do not extend it.
inline constexpr std::chrono::seconds kRemoteReadLimit{20};

// Reads, decodes and counts 100 RTP packets (other events are skipped), prints the four counter
// lines on `status` and succeeds when all 100 arrived and some decoded sample is not 0. Failures:
// "REMOTE_RTP_TIMEOUT" (no RTP packet within `read_limit` of the last one, so a lost packet ends
// the check), "REMOTE_TRACK_ENDED", the decoder's error (no lines printed), and
// "REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED" (after the lines). Each RTP packet's sequence number is
// noted in `record`, if given.
asio::awaitable<Status> receive_audio(
    std::shared_ptr<RemoteTrack> track, StatusSink& status,
    std::chrono::steady_clock::duration read_limit = kRemoteReadLimit,
    CallRecord* record = nullptr);

// The 14 lines that end a successful call; TURN_CONFIGURED= says whether a relay was configured.
void print_state_report(StatusSink& status, bool turn_configured);

}  // namespace quorvel
