// Fuzzes the reading of a signalling file and what the call does with the description it holds:
// the conversion into the stack's description, the SDP functions of the answering side and the
// fingerprints that the peer's certificate must match.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "call/fingerprint.h"
#include "call/audio_track.h"
#include "call/sdp.h"
#include "call/signalling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<SessionDescription> description = parse_signalling_file(text);
  if (!description) return 0;
  Result<WebRtcDescriptionPtr> converted = to_webrtc_description(*description);
  if (!converted) return 0;
  (void)transport_fingerprints(description->sdp);
  (void)sends_audio(description->sdp);
  (void)local_may_send(description->sdp, description->sdp);
  Result<OpusAudio> offered = find_opus_audio(description->sdp);
  if (!offered) return 0;
  (void)answer_codec_caps(*offered, kTrackSsrc);
  const std::string answer = answer_following_offer(description->sdp, *offered);
  // The answer made from a description is itself a description the console can read back.
  (void)find_opus_audio(answer);
  (void)to_webrtc_description(SessionDescription{"answer", answer});
  return 0;
}
