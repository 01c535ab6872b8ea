/*
 * Turns what was noted during a call into one code and one sentence for the operator. The note
 * methods of the record fill a single set of facts under one mutex, from whichever thread has
 * something to report, and a copy taken by `facts()` goes to `diagnose`. That function sends a
 * connected call to the audio checks and an unconnected one to the relay, STUN and peer checks,
 * with a plain listing of the facts when none of them fits. The functions up to `diagnosis_line`
 * touch no shared state, so they need no lock.
 */
#include "call/call_diagnosis.h"

#include <algorithm>
#include <set>
#include <utility>

namespace quorvel {

namespace {

// Both the threshold below which audio counts as lost and the `expected` count for
// `missing_packets`; it must equal the number of packets the sending side's tone has.
constexpr std::size_t kTonePackets = 100;
// Addresses and sequence numbers named in a detail, at most; the rest are counted.
constexpr std::size_t kNamedAtMost = 6;

bool has_type(const std::vector<CandidateFact>& candidates, const std::string& type) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const CandidateFact& candidate) { return candidate.type == type; });
}

// Eight items give the first six and " and 2 more". An empty list gives empty text, so the callers
// put their own words in its place.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size() && i < kNamedAtMost; ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  if (items.size() > kNamedAtMost) {
    text += " and " + std::to_string(items.size() - kNamedAtMost) + " more";
  }
  return text;
}

// "host 192.168.10.2:50000, srflx 203.0.113.10:61000", or "none".
std::string named(const std::vector<CandidateFact>& candidates) {
  std::vector<std::string> items;
  for (const CandidateFact& candidate : candidates) {
    items.push_back(candidate.type + " " + candidate.address);
  }
  return items.empty() ? "none" : joined(items);
}

std::string named(const CandidateFact& candidate) {
  return candidate.type + " " + candidate.address;
}

// The candidates of this side that the agent pairs with the peer's: a server-reflexive one is
// checked from its host base, so it forms no pair of its own.
std::size_t pair_count(const CallFacts& facts) {
  // One host, one srflx and one relay candidate against two remote ones give 2 * 2 = 4 pairs.
  const auto own =
      std::count_if(facts.local_candidates.begin(), facts.local_candidates.end(),
                    [](const CandidateFact& candidate) { return candidate.type != "srflx"; });
  return static_cast<std::size_t>(own) * facts.remote_candidates.size();
}

// Where the peer is: the selected pair's remote address, else every candidate it announced.
std::string peer_address(const CallFacts& facts) {
  if (facts.selected_remote) return facts.selected_remote->address;
  std::vector<std::string> addresses;
  for (const CandidateFact& candidate : facts.remote_candidates) {
    addresses.push_back(candidate.address);
  }
  return addresses.empty() ? "an unknown address" : joined(addresses);
}

std::string selected_pair(const CallFacts& facts) {
  if (!facts.selected_local || !facts.selected_remote) return "no pair selected";
  return "pair " + named(*facts.selected_local) + " to " + named(*facts.selected_remote);
}

// Explains a call that connected but whose audio check failed. An empty result means the packet
// count gives no reason, and `diagnose` then falls back to CALL_FAILED.
std::optional<Diagnosis> media_diagnosis(const CallFacts& facts) {
  const std::size_t arrived = facts.rtp_sequence_numbers.size();
  const std::string peer = peer_address(facts);
  if (arrived == 0) {
    return Diagnosis{"AUDIO_NOT_RECEIVED",
                     "connected over the " + selected_pair(facts) +
                         ", but no audio packet arrived from " + peer +
                         ": the peer stopped, or a firewall drops its media after the checks"};
  }
  if (arrived >= kTonePackets) return std::nullopt;
  // Between 1 and 99 packets arrived here, so `first` and `last` of the result are real sequence
  // numbers.
  const MissingPackets missing = missing_packets(facts.rtp_sequence_numbers, kTonePackets);
  std::vector<std::string> numbers;
  for (const std::uint16_t number : missing.gaps) numbers.push_back(std::to_string(number));
  std::string detail = std::to_string(arrived) + " of " + std::to_string(kTonePackets) +
                       " audio packets arrived from " + peer;
  if (!numbers.empty()) detail += "; missing sequence numbers " + joined(numbers);
  // The word "missing" is written once, by whichever part comes first. With 95 packets between
  // numbers 10 and 106 and gaps at 20 and 21, the text reads "; missing sequence numbers 20, 21,
  // and 3 before sequence number 10 or after 106".
  if (missing.outside > 0) {
    detail += (numbers.empty() ? "; missing " : ", and ") + std::to_string(missing.outside) +
              " before sequence number " + std::to_string(missing.first) + " or after " +
              std::to_string(missing.last);
  }
  detail += ": the network between the two sides loses packets";
  return Diagnosis{"AUDIO_PACKETS_LOST", detail};
}

// Blames the relay only when one is configured, no relay candidate was gathered and its own answer
// shows a failure. NotAsked and Allocated give no result, so `connection_diagnosis` goes on to its
// other causes.
std::optional<Diagnosis> relay_diagnosis(const CallFacts& facts) {
  if (facts.relay.empty() || has_type(facts.local_candidates, "relay")) return std::nullopt;
  switch (facts.relay_answer) {
    case RelayAnswer::Unauthorised:
      return Diagnosis{"RELAY_CREDENTIALS_REFUSED",
                       "the relay " + facts.relay +
                           " answered 401 Unauthorized to the configured username and "
                           "credential: no relay candidate"};
    case RelayAnswer::Refused:
      return Diagnosis{"RELAY_REFUSED", "the relay " + facts.relay +
                                            " refused the allocation with error " +
                                            std::to_string(facts.relay_error_code)};
    case RelayAnswer::NoAnswer:
      return Diagnosis{"RELAY_NO_ANSWER", "the relay " + facts.relay + " did not answer from " +
                                              named(facts.local_candidates) +
                                              ": the relay is down or the way to it is blocked"};
    case RelayAnswer::NotAsked:
    case RelayAnswer::Allocated:
      return std::nullopt;
  }
  // Reached only by a value that is none of the enumerators; it keeps every path returning.
  return std::nullopt;
}

// Tests run from this side outwards, and each relies on the earlier ones having found nothing:
// relay, own candidates, STUN, the peer's candidates, then the checks. Moving one changes which
// cause is named; a failed relay, for example, is reported even when STUN was silent too.
std::optional<Diagnosis> connection_diagnosis(const CallFacts& facts) {
  if (std::optional<Diagnosis> relay = relay_diagnosis(facts)) return relay;
  // Without a candidate of its own the agent never reached the network.
  if (facts.local_candidates.empty()) return std::nullopt;
  const bool reflexive = has_type(facts.local_candidates, "srflx");
  const bool relayed = has_type(facts.local_candidates, "relay");
  // A relay candidate also proves that a server outside was reached, so STUN is blamed only when
  // both kinds are absent.
  if (!reflexive && !relayed) {
    return Diagnosis{"STUN_NO_ANSWER",
                     "the STUN server " + facts.stun_server +
                         " did not answer; only local candidates were gathered (" +
                         named(facts.local_candidates) +
                         "): the server is down or outgoing UDP to it is blocked"};
  }
  // A gathering cut short by its limit says nothing about the peer or the way to it.
  if (facts.gathering_unfinished) return std::nullopt;
  if (facts.remote_candidates.empty()) {
    return Diagnosis{"PEER_NO_CANDIDATES",
                     "the peer's description offered no candidate to check against this "
                     "side's " +
                         named(facts.local_candidates)};
  }
  // A reply to a check rules out a blocked path, which leaves the handshake that follows the
  // checks.
  if (facts.check_answered) {
    return Diagnosis{"HANDSHAKE_INCOMPLETE",
                     "checks succeeded over the " + selected_pair(facts) +
                         ", but the secure connection with the peer at " + peer_address(facts) +
                         " did not complete: the peer stopped or refused this side"};
  }
  const std::size_t pairs = pair_count(facts);
  std::string detail = "no reply from the peer to the checks of " + std::to_string(pairs) +
                       (pairs == 1 ? " pair from " : " pairs from ") +
                       named(facts.local_candidates) + " to " + named(facts.remote_candidates);
  if (facts.peer_check_arrived) detail += " (the peer's own checks did arrive)";
  detail +=
      ": a NAT or firewall on the way drops them and a TURN relay is needed, or the peer "
      "never applied this side's description";
  return Diagnosis{"NO_CHECK_ANSWER", detail};
}

}  // namespace

// Works on distances from one reference packet instead of on raw numbers, which would sort wrongly
// across the wrap at 65536.
MissingPackets missing_packets(const std::vector<std::uint16_t>& arrived, std::size_t expected) {
  MissingPackets missing;
  if (arrived.empty()) {
    missing.outside = expected;
    return missing;
  }
  // Distances from the first that arrived, signed, so that numbers wrapping past 65535 and
  // packets overtaken by the first stay in order.
  const std::uint16_t first = arrived.front();
  // The set sorts the distances and drops repeats, so a packet delivered twice counts once.
  std::set<int> distances;
  for (const std::uint16_t number : arrived) {
    // The cast wraps the difference into 0..65535, and the upper half is then read as negative.
    // With `first` 65534, number 1 gives 3; with `first` 2, number 65535 gives 65533 and so -3.
    // This holds only while the packets lie within half the number range of the first.
    int distance = static_cast<std::uint16_t>(number - first);
    if (distance >= 32768) distance -= 65536;
    distances.insert(distance);
  }
  // If 65534 and 1 arrived, the distances are 0 and 3, and the gaps 1 and 2 become numbers 65535
  // and 0.
  for (int distance = *distances.begin(); distance < *distances.rbegin(); ++distance) {
    if (!distances.contains(distance)) {
      missing.gaps.push_back(static_cast<std::uint16_t>(first + distance));
    }
  }
  missing.first = static_cast<std::uint16_t>(first + *distances.begin());
  missing.last = static_cast<std::uint16_t>(first + *distances.rbegin());
  // The sum is the width of the span from the lowest to the highest arrival: 97 of 100 leaves 3
  // outside. The comparison keeps the unsigned subtraction from wrapping when the span is wider
  // than `expected`.
  const std::size_t accounted = distances.size() + missing.gaps.size();
  missing.outside = expected > accounted ? expected - accounted : 0;
  return missing;
}

// A refused certificate outranks everything else, because the other tests would describe only its
// consequences. Otherwise `connected` picks the group of causes, and a group without a result
// leads to the general CALL_FAILED listing.
Diagnosis diagnose(const CallFacts& facts) {
  if (facts.peer_refused) {
    return Diagnosis{"PEER_CERTIFICATE_MISMATCH",
                     "the DTLS certificate of the peer at " + peer_address(facts) +
                         " does not match the fingerprint of the description carried across: "
                         "the file was altered on its way or belongs to another call"};
  }
  if (facts.connected) {
    if (std::optional<Diagnosis> media = media_diagnosis(facts)) return *media;
  } else if (std::optional<Diagnosis> connection = connection_diagnosis(facts)) {
    return *connection;
  }
  // The explicit `std::string` in the next statement is needed, since two character pointers
  // cannot be added.
  const char* gathering = facts.gathering_unfinished ? "gathering did not finish; " : "";
  return Diagnosis{"CALL_FAILED", gathering + std::string("local candidates ") +
                                      named(facts.local_candidates) + "; the peer's " +
                                      named(facts.remote_candidates) + "; " + selected_pair(facts) +
                                      "; " + std::to_string(facts.rtp_sequence_numbers.size()) +
                                      " audio packets arrived"};
}

std::string diagnosis_line(const Diagnosis& diagnosis) {
  return "CALL_DIAGNOSIS=" + diagnosis.code + ":" + diagnosis.detail;
}

// Takes no lock, as no other thread can use the object before it is constructed. The two names
// stay unchanged afterwards.
CallRecord::CallRecord(std::string stun_server, std::string relay) {
  facts_.stun_server = std::move(stun_server);
  facts_.relay = std::move(relay);
}

// Adds to the list, one call per candidate, whereas `note_remote_candidates` replaces its whole
// list.
void CallRecord::note_local_candidate(CandidateFact candidate) {
  const std::lock_guard hold(lock_);
  facts_.local_candidates.push_back(std::move(candidate));
}

void CallRecord::note_gathering_unfinished() {
  const std::lock_guard hold(lock_);
  facts_.gathering_unfinished = true;
}

void CallRecord::note_remote_candidates(std::vector<CandidateFact> candidates) {
  const std::lock_guard hold(lock_);
  facts_.remote_candidates = std::move(candidates);
}

void CallRecord::note_check_answered() {
  const std::lock_guard hold(lock_);
  facts_.check_answered = true;
}

void CallRecord::note_peer_check_arrived() {
  const std::lock_guard hold(lock_);
  facts_.peer_check_arrived = true;
}

// Both ends change under one lock, so a copy of the facts never mixes the ends of two pairs. A
// later call replaces the earlier pair.
void CallRecord::note_selected_pair(CandidateFact local, CandidateFact remote) {
  const std::lock_guard hold(lock_);
  facts_.selected_local = std::move(local);
  facts_.selected_remote = std::move(remote);
}

void CallRecord::note_connected() {
  const std::lock_guard hold(lock_);
  facts_.connected = true;
}

void CallRecord::note_peer_refused() {
  const std::lock_guard hold(lock_);
  facts_.peer_refused = true;
}

// Answer and code are stored together, so the code in a RELAY_REFUSED detail belongs to that
// answer.
void CallRecord::note_relay_answer(RelayAnswer answer, int error_code) {
  const std::lock_guard hold(lock_);
  facts_.relay_answer = answer;
  facts_.relay_error_code = error_code;
}

// Keeps the order of arrival and any repeats; `missing_packets` does the sorting and removes the
// duplicates.
void CallRecord::note_rtp_packet(std::uint16_t sequence_number) {
  const std::lock_guard hold(lock_);
  facts_.rtp_sequence_numbers.push_back(sequence_number);
}

bool CallRecord::relay_gathered() const {
  const std::lock_guard hold(lock_);
  return has_type(facts_.local_candidates, "relay");
}

// Returns a copy made under the lock, so the diagnosis can read it while other threads go on
// noting. The mutex is not recursive: no member may call another one that locks while holding it.
CallFacts CallRecord::facts() const {
  const std::lock_guard hold(lock_);
  return facts_;
}

}  // namespace quorvel
