// The call's SDP functions on offers as other stacks write them: the Opus stream they offer, the
// answer that follows it, directions, and the conversion into the stack's description.
#include "call/sdp.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "call/audio_track.h"

namespace quorvel {
namespace {

// Binary mode keeps the CRLF line ends, which several replacements below match literally. A file
// that cannot be opened yields an empty string, so a wrong path shows up as a failed parse and not
// as a file error.
std::string offer_file(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/call/sdp_offers/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so `to` may contain `from`, as when a=rtpmap:96
  // is replaced by itself plus further lines. `from` must not be empty, as an empty string would
  // match at each position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Returns matching lines in file order without their line ends. Session-level lines and those of
// other media sections are left out, so a count of one means one in the audio part.
std::vector<std::string> audio_lines_starting(const std::string& sdp, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(sdp);
  std::string line;
  bool in_audio = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The flag is updated before the prefix test, so the m=audio line itself can be returned. Any
    // other m= line ends the audio section.
    if (line.starts_with("m=")) in_audio = line.starts_with("m=audio ");
    if (in_audio && line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

class SdpTest : public ::testing::Test {};

// Offers of the stacks the console meets: Chromium (Opus on 111 among other codecs, the
// transport-wide-cc extension on id 3), aiortc (Opus on 96, no transport-cc, mid on id 1) and the
// console's own offer.
TEST_F(SdpTest, FindsTheOfferedOpusStream) {
  // The edited aiortc offers each isolate one rule. The session-level case removes the media-level
  // direction first; if the session line were ignored, SDP's default of sendrecv would come out
  // instead of SendOnly.
  struct Case {
    const char* name;
    std::string sdp;
    std::uint8_t payload_type;
    bool transport_cc;
    std::optional<int> twcc_id;
    MediaDirection direction;
    // Holds the parameters alone, without the attribute name and payload type; nullopt means that
    // no format parameters are expected for the chosen Opus payload.
    std::optional<std::string> fmtp;
  } cases[] = {
      {"chromium", offer_file("chromium.sdp"), 111, true, 3, MediaDirection::SendRecv,
       "minptime=10;useinbandfec=1"},
      {"aiortc", offer_file("aiortc.sdp"), 96, false, std::nullopt, MediaDirection::SendRecv,
       std::nullopt},
      {"console", offer_file("console.sdp"), 111, true, 1, MediaDirection::SendRecv, std::nullopt},
      {"encoding name upper-cased, recvonly",
       replaced(replaced(offer_file("aiortc.sdp"), "opus/", "OPUS/"), "a=sendrecv", "a=recvonly"),
       96, false, std::nullopt, MediaDirection::RecvOnly, std::nullopt},
      {"direction at session level",
       replaced(replaced(offer_file("aiortc.sdp"), "a=sendrecv\r\n", ""), "t=0 0\r\n",
                "t=0 0\r\na=sendonly\r\n"),
       96, false, std::nullopt, MediaDirection::SendOnly, std::nullopt},
      // Only opus/48000/2 qualifies: a mono Opus before it is passed over.
      {"mono Opus first",
       replaced(replaced(offer_file("aiortc.sdp"), "SAVPF 96 0 8", "SAVPF 100 96 0 8"),
                "a=rtpmap:96 opus/48000/2",
                "a=rtpmap:100 opus/48000/1\r\na=rtpmap:96 opus/48000/2"),
       96, false, std::nullopt, MediaDirection::SendRecv, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OpusAudio> found = find_opus_audio(c.sdp);
    // Must be an ASSERT, since the checks below dereference the result.
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->payload_type, c.payload_type);
    EXPECT_EQ(found->has_feedback("transport-cc"), c.transport_cc);
    EXPECT_EQ(found->extension_id(kTransportWideCcUri), c.twcc_id);
    EXPECT_EQ(found->direction, c.direction);
    EXPECT_EQ(found->fmtp, c.fmtp);
  }
}

// The first and third cases differ in one point: the third keeps the Opus rtpmap and only takes 96
// off the media line. The rtpmap alone must therefore not be enough. Port 0 is how SDP marks a
// section as rejected, so that offer counts as having no audio at all.
TEST_F(SdpTest, RefusesOffersWithoutUsableOpus) {
  const std::string aiortc = offer_file("aiortc.sdp");
  struct Case {
    const char* name;
    std::string sdp;
    const char* error_part;
  } cases[] = {
      {"G.711 only",
       replaced(replaced(aiortc, "SAVPF 96 0 8", "SAVPF 0 8"), "a=rtpmap:96 opus/48000/2\r\n", ""),
       "no Opus"},
      {"Opus at 16 kHz", replaced(aiortc, "opus/48000/2", "opus/16000/2"), "no Opus"},
      {"Opus rtpmap for a payload type not on the media line",
       replaced(aiortc, "SAVPF 96 0 8", "SAVPF 0 8"), "no Opus"},
      {"audio section rejected", replaced(aiortc, "m=audio 42588", "m=audio 0"),
       "no audio section"},
      {"video only", replaced(aiortc, "m=audio", "m=video"), "no audio section"},
      {"empty", "", "no audio section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OpusAudio> found = find_opus_audio(c.sdp);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::WebRtc);
    // The error kind is the same in all cases; the message part is what tells a missing section
    // from a section without Opus.
    EXPECT_NE(found.error().message.find(c.error_part), std::string::npos) << found.error().message;
  }
}

// The caps are compared as whole strings, so field order and spacing count too. The feedback and
// extmap fields appear for Chromium with its own extension id, 3, and are absent for aiortc, which
// offers neither.
TEST_F(SdpTest, AnswerCapsCarryOnlyWhatTheOfferHas) {
  struct Case {
    const char* name;
    std::string sdp;
    std::string caps;
  } cases[] = {
      {"chromium", offer_file("chromium.sdp"),
       "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)111, "
       "clock-rate=(int)48000, encoding-params=(string)2, rtcp-fb-transport-cc=(boolean)true, "
       "extmap-3=(string)\"http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-"
       "01\", ssrc=(uint)324478056"},
      {"aiortc", offer_file("aiortc.sdp"),
       "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, payload=(int)96, "
       "clock-rate=(int)48000, encoding-params=(string)2, ssrc=(uint)324478056"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OpusAudio> found = find_opus_audio(c.sdp);
    ASSERT_TRUE(found);
    // The expected strings spell out 324478056 while the call passes kTrackSsrc, so a change to
    // that constant has to be made in both strings as well.
    EXPECT_EQ(answer_codec_caps(*found, kTrackSsrc), c.caps);
  }
}

// A stack answer that echoes everything it prefers (payload 111, extmap 1, transport-cc) and
// other codecs of the offer; what remains must follow the offer.
TEST_F(SdpTest, AnswerFollowsTheOffer) {
  // Each Opus line here uses payload 96, matching the aiortc offers below. PCMU with its fmtp
  // line, the upper-case encoding name and extension id 1 are there to be removed or rewritten.
  const std::string stack_answer =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 96 0\r\nc=IN IP4 0.0.0.0\r\na=setup:active\r\na=mid:0\r\n"
      "a=sendrecv\r\na=rtcp-mux\r\na=rtpmap:96 OPUS/48000/2\r\na=rtcp-fb:96 transport-cc\r\n"
      "a=extmap:1 " +
      std::string(kTransportWideCcUri) +
      "\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 x=1\r\na=ssrc:324478056 cname:x\r\n";
  struct Case {
    const char* name;
    std::string offer;
    std::string media_line;
    // An empty list demands that no such line is left in the audio section, not that the check is
    // skipped. The direction is the answerer's view: an offer of recvonly has to give sendonly. In
    // the last case id 7 replaces the stack's id 1, and the offered nack is not expected because
    // the stack's answer lacks it.
    std::vector<std::string> rtpmaps, feedback, extmaps, directions;
  } cases[] = {
      {"aiortc: no transport-cc, no extension",
       offer_file("aiortc.sdp"),
       "m=audio 9 UDP/TLS/RTP/SAVPF 96",
       {"a=rtpmap:96 opus/48000/2"},
       {},
       {},
       {"a=sendrecv"}},
      {"aiortc, recvonly",
       replaced(offer_file("aiortc.sdp"), "a=sendrecv", "a=recvonly"),
       "m=audio 9 UDP/TLS/RTP/SAVPF 96",
       {"a=rtpmap:96 opus/48000/2"},
       {},
       {},
       {"a=sendonly"}},
      {"transport-cc offered on 96 with the extension on id 7",
       replaced(offer_file("aiortc.sdp"), "a=rtpmap:96 opus/48000/2",
                "a=rtpmap:96 opus/48000/2\r\na=rtcp-fb:96 transport-cc\r\na=rtcp-fb:96 nack\r\n"
                "a=extmap:7 " +
                    std::string(kTransportWideCcUri)),
       "m=audio 9 UDP/TLS/RTP/SAVPF 96",
       {"a=rtpmap:96 opus/48000/2"},
       {"a=rtcp-fb:96 transport-cc"},
       {"a=extmap:7 " + std::string(kTransportWideCcUri)},
       {"a=sendrecv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<OpusAudio> offered = find_opus_audio(c.offer);
    ASSERT_TRUE(offered);
    // The function sees the offer only through the parsed OpusAudio, so whatever the answer has to
    // follow must be in that value.
    const std::string answer = answer_following_offer(stack_answer, *offered);
    EXPECT_EQ(audio_lines_starting(answer, "m=audio"), std::vector<std::string>{c.media_line});
    EXPECT_EQ(audio_lines_starting(answer, "a=rtpmap:"), c.rtpmaps);
    EXPECT_EQ(audio_lines_starting(answer, "a=rtcp-fb:"), c.feedback);
    EXPECT_EQ(audio_lines_starting(answer, "a=extmap:"), c.extmaps);
    // The sole fmtp line belongs to payload 0 and has to go along with it.
    EXPECT_TRUE(audio_lines_starting(answer, "a=fmtp:").empty());
    std::vector<std::string> directions;
    // Collects lines for all four direction words, so a leftover or second direction line makes
    // the list longer than the expected single entry.
    for (const char* word : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"}) {
      for (const std::string& line : audio_lines_starting(answer, word)) directions.push_back(line);
    }
    EXPECT_EQ(directions, c.directions);
    // Everything else stays.
    EXPECT_NE(answer.find("a=ssrc:324478056 cname:x\r\n"), std::string::npos);
    // The group line stands at session level, which audio_lines_starting leaves out, so the whole
    // text is searched.
    EXPECT_NE(answer.find("a=group:BUNDLE 0\r\n"), std::string::npos);
  }
}

// The local side may send only if its own direction includes sending and the remote's includes
// receiving. With sendrecv against sendonly the answer is false, because the remote does not
// receive.
TEST_F(SdpTest, WhoSends) {
  const std::string aiortc = offer_file("aiortc.sdp");
  struct Case {
    const char* local;
    const char* remote;
    bool local_may_send;
  } cases[] = {
      {"a=sendrecv", "a=sendrecv", true},  {"a=sendonly", "a=recvonly", true},
      {"a=recvonly", "a=sendonly", false}, {"a=sendrecv", "a=sendonly", false},
      {"a=inactive", "a=sendrecv", false}, {"a=sendrecv", "a=inactive", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " / " + c.remote);
    // Both descriptions come from the same offer and differ in nothing but the direction, so that
    // line alone decides the outcome.
    const std::string local = replaced(aiortc, "a=sendrecv", c.local);
    const std::string remote = replaced(aiortc, "a=sendrecv", c.remote);
    EXPECT_EQ(local_may_send(local, remote), c.local_may_send);
    // sends_audio looks at one description only: sendrecv and sendonly count as sending, recvonly
    // and inactive do not.
    EXPECT_EQ(sends_audio(remote),
              std::string(c.remote) == "a=sendrecv" || std::string(c.remote) == "a=sendonly");
  }
  // An empty remote description has no audio section to receive with, so sending is not allowed.
  EXPECT_FALSE(local_may_send(aiortc, ""));
}

TEST_F(SdpTest, ConvertsIntoTheStacksDescription) {
  const std::string chromium = offer_file("chromium.sdp");
  Result<WebRtcDescriptionPtr> converted = to_webrtc_description({"offer", chromium});
  ASSERT_TRUE(converted) << converted.error().message;
  EXPECT_EQ((*converted)->type, GST_WEBRTC_SDP_TYPE_OFFER);
  // The count is asserted first because the next line reads media 0.
  ASSERT_EQ(gst_sdp_message_medias_len((*converted)->sdp), 1u);
  EXPECT_STREQ(gst_sdp_media_get_media(gst_sdp_message_get_media((*converted)->sdp, 0)), "audio");

  // The strings with a NUL are built with explicit lengths: 1 for the lone NUL, and 6 for the NUL,
  // "v=0" and CRLF. Built from a plain literal they would end at the NUL and be empty, and the
  // first replacement would change nothing.
  struct Case {
    const char* name;
    SessionDescription description;
    const char* error_part;
  } cases[] = {
      {"empty SDP", {"offer", ""}, "empty"},
      // The SDP reader would stop at the NUL and see no media section, while the rest of the
      // console reads the audio section after it.
      {"NUL before the media section",
       {"offer", replaced(chromium, "m=audio", std::string("\0", 1) + "m=audio")},
       "NUL"},
      {"NUL at the start", {"answer", std::string("\0v=0\r\n", 6)}, "NUL"},
      {"unknown type", {"greeting", chromium}, "greeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<WebRtcDescriptionPtr> refused = to_webrtc_description(c.description);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::WebRtc);
    // For the unknown type the message has to contain the offending word itself, so the reader can
    // see what was refused.
    EXPECT_NE(refused.error().message.find(c.error_part), std::string::npos)
        << refused.error().message;
  }
}

}  // namespace
}  // namespace quorvel
