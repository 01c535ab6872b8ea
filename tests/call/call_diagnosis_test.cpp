/*
 * Turns sets of facts about a call into a diagnosis and checks the code, the addresses named in
 * the detail, and the one-line form. The facts grow in stages: base_facts() knows only the STUN
 * server, checking() adds both sides' candidates, and connected() adds a selected pair and the
 * connected flag. A case starts from one of these stages and usually changes the few fields that
 * make its situation, which then go through diagnose() and diagnosis_line(). The last test
 * exercises missing_packets() directly, with sequence numbers that wrap or arrive out of order.
 */
#include "call/call_diagnosis.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Names ending in A are this side's candidates and those ending in B the peer's. The two relay
// candidates share the relay's host and differ only in port, so an expected address has to include
// the port to tell them apart.
const CandidateFact kHostA{"host", "192.168.10.2:50000"};
const CandidateFact kReflexiveA{"srflx", "203.0.113.10:61000"};
const CandidateFact kRelayA{"relay", "203.0.113.2:49152"};
const CandidateFact kHostB{"host", "192.168.20.2:50002"};
const CandidateFact kReflexiveB{"srflx", "203.0.113.20:62000"};
const CandidateFact kRelayB{"relay", "203.0.113.2:49170"};
const std::string kRelay = "203.0.113.2:3478 over udp";

// Sequence numbers 0 to 99 without `lost`.
std::vector<std::uint16_t> tone_without(const std::vector<std::uint16_t>& lost) {
  // Numbers come out in ascending order, so with {12, 57} the result holds 98 entries running from
  // 0 to 99.
  std::vector<std::uint16_t> arrived;
  for (std::uint16_t number = 0; number < 100; ++number) {
    if (std::find(lost.begin(), lost.end(), number) == lost.end()) arrived.push_back(number);
  }
  return arrived;
}

// Holds no candidate of either side, so a case built on it alone stands for a call that has not
// yet heard from its peer.
CallFacts base_facts() {
  CallFacts facts;
  facts.stun_server = "203.0.113.1:3478";
  return facts;
}

// Two sites behind NAT, both reached by their STUN server, the peer's candidates applied.
CallFacts checking() {
  // No check has been answered at this stage, and the reflexive local candidate is the sign that
  // the STUN server replied.
  CallFacts facts = base_facts();
  facts.local_candidates = {kHostA, kReflexiveA};
  facts.remote_candidates = {kHostB, kReflexiveB};
  return facts;
}

// Adds to checking() an answered check and the pair it chose, this side's host address to the
// peer's reflexive one. Cases for later failures take this state and withdraw or add a single
// fact, so the selected pair stays available for the detail to name.
CallFacts connected() {
  CallFacts facts = checking();
  facts.check_answered = true;
  facts.selected_local = kHostA;
  facts.selected_remote = kReflexiveB;
  facts.connected = true;
  return facts;
}

// One situation: the facts put in, the code expected out, and the pieces of text its detail has to
// contain.
struct Case {
  const char* name;
  CallFacts facts;
  const char* code;
  std::vector<std::string> detail_names;  // each must appear in the detail
};

// The facts are copied into the table at push_back, so a block may go on changing its local
// variable for a second entry without touching the first.
std::vector<Case> cases() {
  std::vector<Case> table;
  {
    CallFacts facts = checking();
    // With a STUN server configured but only a host candidate gathered, its silence is what must
    // be reported, even though the peer's candidates are present and no check was answered.
    facts.local_candidates = {kHostA};
    table.push_back({"the STUN server did not answer",
                     facts,
                     "STUN_NO_ANSWER",
                     {"203.0.113.1:3478", "192.168.10.2:50000"}});
  }
  // The count is 2 pairs, not 2 × 2 = 4: a reflexive local candidate sends from its host address,
  // so its pairs repeat those of the host. That leaves 1 local base × 2 remote candidates.
  table.push_back(
      {"no check answered",
       checking(),
       "NO_CHECK_ANSWER",
       {"192.168.10.2:50000", "192.168.20.2:50002", "203.0.113.20:62000", "2 pairs", "relay"}});
  {
    CallFacts facts = checking();
    // The code stays the same as without this flag; only the detail has to mention that traffic
    // got through in the other direction.
    facts.peer_check_arrived = true;
    table.push_back({"the peer's checks came in, ours got no reply",
                     facts,
                     "NO_CHECK_ANSWER",
                     {"peer's own checks did arrive", "203.0.113.20:62000"}});
  }
  {
    CallFacts facts = checking();
    facts.relay = kRelay;
    // The kind of answer and the numeric error are separate facts: the expected code reflects the
    // refused credentials, while 401 has to appear in the detail.
    facts.relay_answer = RelayAnswer::Unauthorised;
    facts.relay_error_code = 401;
    table.push_back({"the relay refused the credentials",
                     facts,
                     "RELAY_CREDENTIALS_REFUSED",
                     {"203.0.113.2:3478 over udp", "401"}});
  }
  {
    // Without STUN either: the relay's refusal is what the operator can act on first.
    CallFacts facts = checking();
    facts.local_candidates = {kHostA};
    facts.relay = kRelay;
    // No error number is set here, so the refusal has to be recognised from the kind of answer
    // alone.
    facts.relay_answer = RelayAnswer::Unauthorised;
    table.push_back({"the relay's refusal comes before the STUN server's silence",
                     facts,
                     "RELAY_CREDENTIALS_REFUSED",
                     {"203.0.113.2:3478"}});
  }
  {
    CallFacts facts = checking();
    facts.relay = kRelay;
    // A refusal for a reason other than credentials has its own code, and its number must still
    // reach the detail.
    facts.relay_answer = RelayAnswer::Refused;
    facts.relay_error_code = 486;
    table.push_back({"the relay refused for another reason",
                     facts,
                     "RELAY_REFUSED",
                     {"203.0.113.2:3478", "486"}});
  }
  {
    CallFacts facts = checking();
    facts.relay = kRelay;
    // The detail must name the local host address beside the relay, so that the silent path can be
    // seen from both ends.
    facts.relay_answer = RelayAnswer::NoAnswer;
    table.push_back({"the relay did not answer",
                     facts,
                     "RELAY_NO_ANSWER",
                     {"203.0.113.2:3478", "192.168.10.2:50000"}});
  }
  {
    // A relay candidate was gathered: the relay is not the fault, the checks are.
    CallFacts facts = checking();
    facts.relay = kRelay;
    // Adding a relay candidate on each side gives 6 pairs: two local bases, host and relay, with
    // three remote candidates each.
    facts.local_candidates.push_back(kRelayA);
    facts.remote_candidates.push_back(kRelayB);
    table.push_back({"the relay allocated but no check answered",
                     facts,
                     "NO_CHECK_ANSWER",
                     {"relay 203.0.113.2:49152", "6 pairs"}});
  }
  {
    CallFacts facts = checking();
    // Both local candidates stay, which rules out the STUN server's silence as the answer.
    facts.remote_candidates.clear();
    table.push_back(
        {"the peer offered no candidate", facts, "PEER_NO_CANDIDATES", {"192.168.10.2:50000"}});
  }
  {
    // The offering side's limit passed before its own gathering ended: no peer yet.
    CallFacts facts = base_facts();
    facts.local_candidates = {kHostA, kReflexiveA};
    // There are no remote candidates here either, yet the result must not be PEER_NO_CANDIDATES:
    // unfinished gathering explains their absence and has to win over it.
    facts.gathering_unfinished = true;
    table.push_back({"gathering cut short after the STUN server answered",
                     facts,
                     "CALL_FAILED",
                     {"gathering did not finish", "203.0.113.10:61000"}});
    // Reuses the same facts with the reflexive candidate removed and gathering still unfinished.
    // The STUN server's silence now takes precedence over the general failure.
    facts.local_candidates = {kHostA};
    table.push_back({"gathering cut short without an answer from the STUN server",
                     facts,
                     "STUN_NO_ANSWER",
                     {"203.0.113.1:3478", "192.168.10.2:50000"}});
    // The answering side gathers after applying the offer: the peer's candidates are known.
    facts = checking();
    // With the peer's candidates known and no check answered, this would be NO_CHECK_ANSWER but
    // for the flag, so unfinished gathering must be considered before that.
    facts.gathering_unfinished = true;
    table.push_back({"gathering cut short on the answering side",
                     facts,
                     "CALL_FAILED",
                     {"gathering did not finish", "203.0.113.20:62000"}});
  }
  {
    CallFacts facts = connected();
    // Only the final flag is withdrawn. The answered check and the selected pair remain, which
    // places the failure after the network path was found.
    facts.connected = false;
    table.push_back({"checks answered, the handshake never completed",
                     facts,
                     "HANDSHAKE_INCOMPLETE",
                     {"203.0.113.20:62000", "host 192.168.10.2:50000"}});
  }
  {
    CallFacts facts = connected();
    facts.connected = false;
    // Differs from the unfinished handshake by this one flag, so a refused peer has to be tested
    // for first.
    facts.peer_refused = true;
    table.push_back({"the peer's certificate did not match",
                     facts,
                     "PEER_CERTIFICATE_MISMATCH",
                     {"203.0.113.20:62000", "fingerprint"}});
  }
  {
    CallFacts facts = connected();
    // Both losses lie between numbers that arrived, so they can be listed individually.
    facts.rtp_sequence_numbers = tone_without({12, 57});
    table.push_back({"audio arrived with packets lost",
                     facts,
                     "AUDIO_PACKETS_LOST",
                     {"98 of 100", "203.0.113.20:62000", "missing sequence numbers 12, 57"}});
  }
  {
    CallFacts facts = connected();
    // What arrived runs from 1 to 98 without a gap, and 100 - 98 = 2 packets are unaccounted for.
    // The receiver cannot tell on which side they fell, so the detail gives a count and the two
    // bounds instead of numbers.
    facts.rtp_sequence_numbers = tone_without({0, 99});
    table.push_back({"the first and the last packet lost",
                     facts,
                     "AUDIO_PACKETS_LOST",
                     {"98 of 100", "missing 2 before sequence number 1 or after 98"}});
  }
  {
    CallFacts facts = connected();
    // The sequence numbers are left untouched, which is how a connected call without audio differs
    // from one with losses.
    table.push_back({"connected, no audio at all",
                     facts,
                     "AUDIO_NOT_RECEIVED",
                     {"203.0.113.20:62000", "host 192.168.10.2:50000"}});
  }
  {
    CallFacts facts = connected();
    // An empty loss list gives all 100 numbers; a complete stream must not be blamed on the
    // network, so the general code is expected.
    facts.rtp_sequence_numbers = tone_without({});
    table.push_back({"every packet arrived: the fault is not the network's",
                     facts,
                     "CALL_FAILED",
                     {"100 audio packets arrived", "srflx 203.0.113.20:62000"}});
  }
  {
    CallFacts facts = base_facts();
    // With no candidates on either side, neither the STUN server nor the peer may be blamed; the
    // detail has to say that nothing was gathered.
    table.push_back({"nothing was learnt", facts, "CALL_FAILED", {"local candidates none"}});
  }
  return table;
}

TEST(CallDiagnosisTest, EachSituationHasItsCodeAndNamesItsAddresses) {
  for (const Case& entry : cases()) {
    SCOPED_TRACE(entry.name);
    const Diagnosis diagnosis = diagnose(entry.facts);
    EXPECT_EQ(diagnosis.code, entry.code) << diagnosis.detail;
    for (const std::string& name : entry.detail_names) {
      EXPECT_NE(diagnosis.detail.find(name), std::string::npos)
          << "no " << name << " in: " << diagnosis.detail;
    }
    const std::string line = diagnosis_line(diagnosis);
    // rfind with position 0 can match only at the start, so this checks a prefix. The line must
    // also hold no newline, or a reader taking one line per status would split it.
    EXPECT_EQ(line.rfind("CALL_DIAGNOSIS=" + diagnosis.code + ":", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

TEST(CallDiagnosisTest, ManyAddressesAreCountedNotListed) {
  CallFacts facts = checking();
  facts.remote_candidates.clear();
  for (int i = 0; i < 10; ++i) {
    facts.remote_candidates.push_back({"host", "10.0.0." + std::to_string(i) + ":9"});
  }
  const Diagnosis diagnosis = diagnose(facts);
  EXPECT_NE(diagnosis.detail.find("10.0.0.5:9"), std::string::npos) << diagnosis.detail;
  EXPECT_EQ(diagnosis.detail.find("10.0.0.6:9"), std::string::npos) << diagnosis.detail;
  EXPECT_NE(diagnosis.detail.find("and 4 more"), std::string::npos) << diagnosis.detail;
}

// Losses are split in two: gaps are the numbers absent between first and last, and outside counts
// those before first or after last, whose numbers cannot be known.
struct MissingCase {
  const char* name;
  std::vector<std::uint16_t> arrived;
  std::vector<std::uint16_t> gaps;
  std::size_t outside;
  std::uint16_t first;
  std::uint16_t last;
};

TEST(CallDiagnosisTest, MissingSequenceNumbers) {
  std::vector<std::uint16_t> wrapping;  // 65530 .. 93, without 65533 and 2
  for (int i = 0; i < 100; ++i) {
    // The cast wraps modulo 65536: i = 5 gives 65535, i = 6 gives 0 and i = 99 gives 93. One
    // dropped number lies on each side of the wrap.
    const auto number = static_cast<std::uint16_t>(65530 + i);
    if (number != 65533 && number != 2) wrapping.push_back(number);
  }
  // Number 5 leads the list although the stream starts at 0, so taking the first arrival as the
  // lowest number would give the wrong bound.
  std::vector<std::uint16_t> overtaken = {5, 0, 1, 2, 3, 4};  // 5 arrived first
  for (std::uint16_t number = 6; number < 100; ++number) {
    if (number != 50) overtaken.push_back(number);
  }
  // In the wrapping row the gaps follow the stream, 65533 before 2, not numeric order. In the row
  // with the last three lost, 0 to 96 spans 97 numbers, so 100 - 97 = 3 are outside. With no
  // arrivals the whole 100 is outside and both bounds are 0.
  const std::vector<MissingCase> table = {
      {"two lost in the middle", tone_without({12, 57}), {12, 57}, 0, 0, 99},
      {"the first lost", tone_without({0}), {}, 1, 1, 99},
      {"the last three lost", tone_without({97, 98, 99}), {}, 3, 0, 96},
      {"numbers wrapping past 65535", wrapping, {65533, 2}, 0, 65530, 93},
      {"packets overtaken by a later one", overtaken, {50}, 0, 0, 99},
      {"nothing arrived", {}, {}, 100, 0, 0},
  };
  for (const MissingCase& entry : table) {
    SCOPED_TRACE(entry.name);
    const MissingPackets missing = missing_packets(entry.arrived, 100);
    EXPECT_EQ(missing.gaps, entry.gaps);
    EXPECT_EQ(missing.outside, entry.outside);
    EXPECT_EQ(missing.first, entry.first);
    EXPECT_EQ(missing.last, entry.last);
  }
}

}  // namespace
}  // namespace quorvel
