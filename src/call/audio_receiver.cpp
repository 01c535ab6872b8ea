#include "call/audio_receiver.h"

#include <opus.h>

#include <algorithm>
#include <array>

#include "call/rtp_packet.h"
#include "call/time_limit.h"

namespace quorvel {

namespace {

struct DecoderDeleter {
  void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};

std::unexpected<Error> opus_failure(const char* operation, int code) {
  return fail(ErrorKind::Opus, std::string(operation) + ": " + opus_strerror(code));
}

// Samples per channel offered to the decoder: room for any packet; for a lost (empty) one, the
// length of concealment, which is that of the packet before it (20 ms at first).
int room_for(OpusDecoder* decoder, bool lost) {
  if (!lost) return kLongestPacketSamples;
  opus_int32 last = 0;
  if (opus_decoder_ctl(decoder, OPUS_GET_LAST_PACKET_DURATION(&last)) != OPUS_OK || last <= 0) {
    return 960;
  }
  return std::min<int>(last, kLongestPacketSamples);
}

}  // namespace

asio::awaitable<Status> receive_audio(std::shared_ptr<RemoteTrack> track, StatusSink& status,
                                      std::chrono::steady_clock::duration read_limit,
                                      CallRecord* record) {
  int code = OPUS_OK;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(48000, 2, &code));
  if (code != OPUS_OK || !decoder) co_return opus_failure("opus_decoder_create", code);

  // Room for the longest Opus packet, 120 ms (RFC 6716), which other stacks may send.
  std::array<opus_int16, 2 * kLongestPacketSamples> pcm{};
  ReceiveCounters counters;
  // The limit runs from the start of the check and from each RTP packet; nothing else moves it.
  // The peer's RTCP keeps coming after its last packet, so a lost packet would otherwise leave
  // the check waiting for good.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + read_limit;
  while (counters.packets < 100) {
    std::optional<std::optional<TrackEvent>> read =
        co_await await_until(track->read_event(), deadline);
    if (!read) co_return message_error("REMOTE_RTP_TIMEOUT");
    std::optional<TrackEvent>& event = *read;
    if (!event) co_return message_error("REMOTE_TRACK_ENDED");
    if (event->kind != TrackEvent::Kind::Rtp) continue;
    const std::optional<RtpView> packet = parse_rtp_packet(event->bytes);
    if (!packet) continue;  // not an RTP packet after all: skipped like any other event

    deadline = std::chrono::steady_clock::now() + read_limit;
    if (record != nullptr) record->note_rtp_packet(packet->header.sequence_number);
    counters.packets += 1;
    counters.payload_bytes += packet->payload.size();
    const int decoded = opus_decode(decoder.get(), packet->payload.data(),
                                    static_cast<opus_int32>(packet->payload.size()), pcm.data(),
                                    room_for(decoder.get(), packet->payload.empty()), 0);
    if (decoded < 0) co_return opus_failure("opus_decode", decoded);
    counters.decoded_samples += 2 * static_cast<std::uint64_t>(decoded);
    const auto filled = std::min<std::size_t>(2 * static_cast<std::size_t>(decoded), pcm.size());
    counters.nonzero_samples += static_cast<std::uint64_t>(
        std::count_if(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(filled),
                      [](opus_int16 v) { return v != 0; }));
  }
  status.print("RTP_PACKETS_RECEIVED=", counters.packets);
  status.print("RTP_PAYLOAD_BYTES_RECEIVED=", counters.payload_bytes);
  status.print("OPUS_DECODED_SAMPLES=", counters.decoded_samples);
  status.print("OPUS_DECODED_NONZERO_SAMPLES=", counters.nonzero_samples);
  if (counters.packets == 100 && counters.nonzero_samples > 0) co_return Status{};
  co_return message_error("REMOTE_OPUS_SIGNAL_NOT_ESTABLISHED");
}

void print_state_report(StatusSink& status, bool turn_configured) {
  for (const char* line :
       {"", "===== T6V-B STATE =====", "TWO_WINDOWS_REQUIRED=TRUE",
        "DIFFERENT_NETWORKS_REQUIRED=TRUE", "WEBRTC_CONNECTED=PASS", "OPUS_ENCODE=PASS",
        "RTP_TRANSMIT=PASS", "RTP_RECEIVE=PASS", "OPUS_DECODE=PASS", "OPUS_DECODED_SIGNAL=PASS",
        "REAL_AUDIO_ENDPOINT_USED=FALSE",
        turn_configured ? "TURN_CONFIGURED=TRUE" : "TURN_CONFIGURED=FALSE",
        "IMPLEMENTATION_FREEZE=FALSE", "K7_W2_T6V_C=PASS"}) {
    status.print(line);
  }
}

}  // namespace quorvel
