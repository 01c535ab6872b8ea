// The DTLS peer's authentication rules: reading "a=fingerprint:" values, choosing the ones that
// bind the transport, matching a certificate, and the gate that lets the connection through. The
// certificate and its digests come from the openssl command-line tool, not from the code under
// test.
#include "call/fingerprint.h"

#include <gtest/gtest.h>

#include <string>

#include "call/peer_authentication.h"

namespace quorvel {
namespace {

// The digests below are of the binary certificate inside this PEM text, so replacing the
// certificate means recomputing them all, and choosing a new place for the alteration made in the
// gate test.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBjTCCATOgAwIBAgIUe3aJiU3SXfDaCwkJn4uAGQ5B5fUwCgYIKoZIzj0EAwIw
GzEZMBcGA1UEAwwQZmluZ2VycHJpbnQtdGVzdDAgFw0yNjEyMTYxNTUxMTNaGA8y
MTI2MTEyMjE1NTExM1owGzEZMBcGA1UEAwwQZmluZ2VycHJpbnQtdGVzdDBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABN3InndG/1IED+WiOdriu4fayuDVD0YQAnKf
aVE3I8EL0ZIhSNv2ZN3l8uPG1sRh/ESmzCyLrIh7lihRRDhO6NWjUzBRMB0GA1Ud
DgQWBBRL1IL/YxJZdJj+TueiHxSz3i6ruTAfBgNVHSMEGDAWgBRL1IL/YxJZdJj+
TueiHxSz3i6ruTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQCp
U1XEClf7C5gFXNtJ48Hqt591vpIonDE5R0HZXF31bwIgLT81NU/doshukcXr6iGs
Om6b8Gfafp++Opbj5wKvB4Q=
-----END CERTIFICATE-----
)";

// Each value is colon-separated pairs of upper-case hex digits, one pair per byte: 20 for SHA-1
// and 32 for SHA-256. The table swaps these two to test that length is checked against the hash
// name.
constexpr const char* kSha1 = "C9:EB:3C:46:C8:C8:D7:D3:3B:95:CE:63:29:97:29:F7:84:67:33:5E";
constexpr const char* kSha224 =
    "09:20:E0:DD:0E:8A:6A:ED:DE:9F:94:4A:51:06:5A:10:CD:1C:50:8C:C9:62:7A:B3:83:89:DE:BE";
constexpr const char* kSha256 =
    "7B:99:6A:F5:F8:6C:65:9F:C3:5E:40:E7:A1:2B:F1:AC:27:31:49:72:5E:86:EB:30:E3:88:E1:9D:81:75:DF:"
    "F3";
constexpr const char* kSha384 =
    "62:B5:3A:11:43:06:96:F7:F3:4E:66:97:BC:22:CD:3B:9D:AB:8C:84:D1:B7:4F:55:64:7E:B4:C0:74:8C:E6:"
    "04:83:11:32:6C:DC:E7:6B:AF:60:EA:9D:94:62:A7:58:E5";
constexpr const char* kSha512 =
    "A2:FC:4A:4A:19:D0:2B:0D:33:9C:90:28:CB:09:6B:1E:48:4B:63:2F:00:B9:7A:3A:F7:DB:CE:89:67:DE:F2:"
    "4D:1E:DE:48:2E:B2:68:63:8B:50:A2:9D:E5:88:33:69:F7:A3:11:1E:17:7E:E4:36:A1:AE:8B:C4:E4:33:73:"
    "45:05";
// The SHA-256 fingerprint with its last digit changed.
constexpr const char* kOtherSha256 =
    "7B:99:6A:F5:F8:6C:65:9F:C3:5E:40:E7:A1:2B:F1:AC:27:31:49:72:5E:86:EB:30:E3:88:E1:9D:81:75:DF:"
    "F4";

// The inner cast matters because tolower is undefined for negative values, which a plain char may
// hold.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A description with the given session-level and audio-section attribute lines.
std::string description(const std::string& session_lines, const std::string& media_lines,
                        const std::string& first_port = "9") {
  // Position decides the level: lines placed before "m=audio" belong to the whole session, those
  // after it to the audio section alone.
  return "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + session_lines + "m=audio " +
         first_port + " UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + media_lines +
         "a=rtpmap:111 opus/48000/2\r\n";
}

std::string fingerprint_line(const std::string& hash, const std::string& value) {
  return "a=fingerprint:" + hash + " " + value + "\r\n";
}

// Whether the test certificate is accepted by a description.
Result<bool> accepted_by(const std::string& sdp) {
  // Keeps two kinds of failure apart: an error means the description gave no usable fingerprint,
  // while false means it was read but does not fit the certificate. The certificate check uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  Result<std::vector<Fingerprint>> expected = transport_fingerprints(sdp);
  if (!expected) return std::unexpected(expected.error());
  Result<std::vector<std::uint8_t>> der = certificate_der(kCertificate);
  EXPECT_TRUE(der.has_value());
  return certificate_matches(*der, *expected);
}

struct Case {
  const char* name;
  std::string sdp;
  // true: matches; false: refused at the handshake; nullopt: the description itself is refused.
  std::optional<bool> accepted;
};

// The rules meet in the pairs of fingerprints. Where session and media levels disagree, the media
// level decides both ways, giving false or true by its value alone. Two values under the same hash
// are alternatives, so one match is enough. Under different hashes the stronger decides: a correct
// sha-1 beside a wrong sha-256 gives false. An unknown hash is passed over, but on its own it
// leaves nothing to check and the description is refused.
TEST(Fingerprint, DescriptionsAgainstTheCertificate) {
  const std::vector<Case> cases = {
      {"sha-256, upper case", description("", fingerprint_line("sha-256", kSha256)), true},
      {"sha-256, lower case hex and hash name",
       description("", fingerprint_line("SHA-256", lower(kSha256))), true},
      {"sha-1", description("", fingerprint_line("sha-1", kSha1)), true},
      {"sha-224", description("", fingerprint_line("sha-224", kSha224)), true},
      {"sha-384", description("", fingerprint_line("sha-384", kSha384)), true},
      {"sha-512", description("", fingerprint_line("sha-512", kSha512)), true},
      {"one hex digit altered", description("", fingerprint_line("sha-256", kOtherSha256)), false},
      {"session level only", description(fingerprint_line("sha-256", kSha256), ""), true},
      {"media level over session level",
       description(fingerprint_line("sha-256", kSha256), fingerprint_line("sha-256", kOtherSha256)),
       false},
      {"media level over a wrong session level",
       description(fingerprint_line("sha-256", kOtherSha256), fingerprint_line("sha-256", kSha256)),
       true},
      {"several certificates, ours second",
       description(
           "", fingerprint_line("sha-256", kOtherSha256) + fingerprint_line("sha-256", kSha256)),
       true},
      // The strongest hash decides: a matching sha-1 does not excuse a wrong sha-256.
      {"sha-1 right, sha-256 wrong",
       description("",
                   fingerprint_line("sha-1", kSha1) + fingerprint_line("sha-256", kOtherSha256)),
       false},
      {"unknown hash beside a known one",
       description("", fingerprint_line("md5", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF") +
                           fingerprint_line("sha-256", kSha256)),
       true},
      {"only an unknown hash",
       description("", fingerprint_line("md5", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF")),
       std::nullopt},
      {"no fingerprint", description("", ""), std::nullopt},
      // A sha-1 digest labelled sha-256 (and the reverse) is malformed, not a short match.
      {"sha-1 digest named sha-256", description("", fingerprint_line("sha-256", kSha1)),
       std::nullopt},
      {"sha-256 digest named sha-1", description("", fingerprint_line("sha-1", kSha256)),
       std::nullopt},
      {"not hex", description("", fingerprint_line("sha-1", std::string(kSha1).replace(0, 1, "G"))),
       std::nullopt},
      {"no colons",
       description("", fingerprint_line("sha-1", "C9EB3C46C8C8D7D33B95CE63299729F78467335E")),
       std::nullopt},
      {"trailing colon", description("", fingerprint_line("sha-1", std::string(kSha1) + ":")),
       std::nullopt},
      {"no value", description("", "a=fingerprint:sha-256\r\n"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<bool> accepted = accepted_by(c.sdp);
    // This tests whether the optional is empty, not the value in it. A row expecting false goes on
    // to the comparison below, since there the description must be readable.
    if (!c.accepted) {
      EXPECT_FALSE(accepted.has_value());
      continue;
    }
    // Stops the test if the result holds an error, since the comparison that follows reads its
    // value.
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
    EXPECT_EQ(*accepted, *c.accepted);
  }
}

TEST(Fingerprint, RejectedFirstSectionGivesWayToTheNext) {
  // Port 0 marks a rejected section in SDP. The video section carries the wrong fingerprint and
  // the audio section the right one, so acceptance shows that the rejected section was passed
  // over; had it been used, the answer would be false.
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n" +
      fingerprint_line("sha-256", kOtherSha256) + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" +
      fingerprint_line("sha-256", kSha256);
  const Result<bool> accepted = accepted_by(sdp);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE(*accepted);
}

// Neither empty text nor correct PEM markers are enough: what stands between the markers must also
// parse as a certificate.
TEST(Fingerprint, UnreadableCertificateIsAnError) {
  EXPECT_FALSE(certificate_der("").has_value());
  EXPECT_FALSE(certificate_der("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
                   .has_value());
}

// The peer's authentication as the stack and the DTLS threads report to it: the connected state
// is let through once, by the second of the stack's connected state and a matching certificate;
// anything else refuses the peer or waits, and the first certificate settles the check.
TEST(PeerAuthentication, GateAndCheckInEveryOrder) {
  using Outcome = PeerAuthentication::Outcome;
  // NoneYet and HandshakeOverWithout both pass empty certificate text and differ only in whether
  // the handshake has ended, which turns waiting into refusal.
  enum class Event { Ours, Other, Unreadable, NoneYet, HandshakeOverWithout, StackConnected };
  struct Step {
    Event event;
    Outcome outcome;
  };
  // The last field is what verified() must say after all the steps. It follows the certificate
  // check and not the connected state, so a case can end verified without Connected having been
  // returned.
  struct Case {
    const char* name;
    bool fingerprints_stored;
    std::vector<Step> steps;
    bool verified;
  };
  // Connected is returned by whichever of the two parts comes second, and once only. In the
  // repeated case the stack reports twice and gets None, the certificate then gives Connected, and
  // repeats of either give None again. Refused behaves likewise: after another certificate is
  // refused, the stack's report gives None, so a caller acting on Refused has to do so when it
  // first sees it.
  const std::vector<Case> cases = {
      {"certificate, then the stack connected",
       true,
       {{Event::Ours, Outcome::None}, {Event::StackConnected, Outcome::Connected}},
       true},
      {"the stack connected, then the certificate",
       true,
       {{Event::StackConnected, Outcome::None}, {Event::Ours, Outcome::Connected}},
       true},
      {"each part repeated: Connected once",
       true,
       {{Event::StackConnected, Outcome::None},
        {Event::StackConnected, Outcome::None},
        {Event::Ours, Outcome::Connected},
        {Event::Ours, Outcome::None},
        {Event::StackConnected, Outcome::None}},
       true},
      {"another certificate",
       true,
       {{Event::Other, Outcome::Refused}, {Event::StackConnected, Outcome::None}},
       false},
      {"the stack connected, then another certificate",
       true,
       {{Event::StackConnected, Outcome::None}, {Event::Other, Outcome::Refused}},
       false},
      {"the first certificate settles the check",
       true,
       {{Event::Ours, Outcome::None}, {Event::Other, Outcome::None}},
       true},
      {"refused stays refused",
       true,
       {{Event::Other, Outcome::Refused}, {Event::Ours, Outcome::None}},
       false},
      {"no certificate yet, then ours",
       true,
       {{Event::NoneYet, Outcome::None}, {Event::Ours, Outcome::None}},
       true},
      {"handshake over without a certificate",
       true,
       {{Event::NoneYet, Outcome::None}, {Event::HandshakeOverWithout, Outcome::Refused}},
       false},
      {"unreadable certificate", true, {{Event::Unreadable, Outcome::Refused}}, false},
      {"certificate before any fingerprint was stored",
       false,
       {{Event::Ours, Outcome::Refused}, {Event::StackConnected, Outcome::None}},
       false},
      {"the stack connected alone", true, {{Event::StackConnected, Outcome::None}}, false},
  };
  // Two layers have to hold a value, the result and the optional inside it, which is why the
  // fingerprint is later reached with a double dereference.
  Result<std::optional<Fingerprint>> ours = parse_fingerprint(std::string("sha-256 ") + kSha256);
  ASSERT_TRUE(ours && *ours);
  // The same certificate with bytes of its signature changed: readable, another digest.
  std::string other_certificate = kCertificate;
  // Four characters replace four, so the encoded length and the certificate's structure are kept
  // while its digest changes. If the text were not found, replace would throw, so this marker must
  // occur in kCertificate.
  other_certificate.replace(other_certificate.find("Om6b"), 4, "AAAA");
  ASSERT_TRUE(certificate_der(other_certificate).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because a settled check stays settled and would carry over into
    // the next one.
    PeerAuthentication authentication;
    // Skipping this call leaves the gate with nothing to compare against; even the right
    // certificate must then be refused, not let through by default.
    if (c.fingerprints_stored) authentication.expect({**ours});
    for (const Step& step : c.steps) {
      Outcome outcome = Outcome::None;
      switch (step.event) {
        case Event::Ours:
          // The second argument says whether the handshake is over. With a certificate present
          // these cases leave it false, since the text alone is enough to decide.
          outcome = authentication.certificate(kCertificate, false);
          break;
        case Event::Other:
          outcome = authentication.certificate(other_certificate, false);
          break;
        case Event::Unreadable:
          // The text is not empty but lacks its end marker. It counts as a certificate that cannot
          // be read and is refused at once, whereas empty text may still wait.
          outcome = authentication.certificate("-----BEGIN CERTIFICATE-----\nAAAA\n", false);
          break;
        case Event::NoneYet:
          outcome = authentication.certificate("", false);
          break;
        case Event::HandshakeOverWithout:
          outcome = authentication.certificate("", true);
          break;
        case Event::StackConnected:
          outcome = authentication.stack_connected();
          break;
      }
      // The step's index comes from its address, which works only because the loop takes steps by
      // reference; a copy would not lie inside the vector.
      EXPECT_EQ(outcome, step.outcome) << "step " << (&step - c.steps.data());
    }
    // Checked after the last step, so it also shows that later certificates did not overturn the
    // first: ours followed by another stays true, and another followed by ours stays false.
    EXPECT_EQ(authentication.verified(), c.verified);
  }
}

}  // namespace
}  // namespace quorvel
