// Why a call failed, in one line for the operator: "CALL_DIAGNOSIS=<CODE>:<detail>". While the
// call runs, `CallRecord` collects what the ICE agent, the stack and the receive check report
// (candidates, checks, the selected pair, the relay's answer, the audio packets that arrived);
// `diagnose` turns a copy of those facts into a code and a short English detail that names the
// addresses involved. The relay's credential is never part of the facts.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One ICE candidate as the agent reports it: "host", "srflx", "prflx" or "relay", and
// "address:port".
struct CandidateFact {
  std::string type;
  std::string address;
};

// What the relay answered to an allocation of this console's own, asked only when the ICE agent
// got no relay candidate.
enum class RelayAnswer {
  NotAsked,
  Allocated,     // the relay allocates: the agent's failure lies elsewhere
  Unauthorised,  // 401 to the request with the configured credentials
  Refused,       // another error code
  NoAnswer,      // nothing within the probe's limit
};

struct CallFacts {
  std::string stun_server;  // as configured, "host:port"
  std::string relay;        // "host:port over udp|tcp", or "" without a relay
  std::vector<CandidateFact> local_candidates;
  bool gathering_unfinished = false;  // the gathering's time limit passed first
  std::vector<CandidateFact> remote_candidates;
  bool check_answered = false;      // some check of this side got a reply (a pair succeeded)
  bool peer_check_arrived = false;  // a check of the peer reached this side
  std::optional<CandidateFact> selected_local;
  std::optional<CandidateFact> selected_remote;
  bool connected = false;     // the authenticated connection was reported
  bool peer_refused = false;  // the peer's certificate did not match its fingerprint
  RelayAnswer relay_answer = RelayAnswer::NotAsked;
  int relay_error_code = 0;
  std::vector<std::uint16_t> rtp_sequence_numbers;  // of the audio packets that arrived
};

struct Diagnosis {
  std::string code;    // upper case, e.g. "STUN_NO_ANSWER"
  std::string detail;  // one line of English
};

// The diagnosis of a failed call from its facts. Pure.
Diagnosis diagnose(const CallFacts& facts);

// "CALL_DIAGNOSIS=" and the diagnosis, as printed.
std::string diagnosis_line(const Diagnosis& diagnosis);

// The sequence numbers missing among `arrived` out of `expected` packets sent with consecutive
// numbers (wrapping at 65536): the gaps between the first and the last that arrived, in order,
// and how many more were lost before the first or after the last (which are named).
struct MissingPackets {
  std::vector<std::uint16_t> gaps;
  std::size_t outside = 0;
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};
MissingPackets missing_packets(const std::vector<std::uint16_t>& arrived, std::size_t expected);

// The facts of one call, noted from the stack's threads and the session's; every member is safe
// on any thread.
class CallRecord {
 public:
  CallRecord(std::string stun_server, std::string relay);

  void note_local_candidate(CandidateFact candidate);
  void note_gathering_unfinished();
  void note_remote_candidates(std::vector<CandidateFact> candidates);
  void note_check_answered();
  void note_peer_check_arrived();
  void note_selected_pair(CandidateFact local, CandidateFact remote);
  void note_connected();
  void note_peer_refused();
  void note_relay_answer(RelayAnswer answer, int error_code);
  void note_rtp_packet(std::uint16_t sequence_number);

  // Whether the agent gathered a relay candidate.
  bool relay_gathered() const;
  CallFacts facts() const;

 private:
  mutable std::mutex lock_;
  CallFacts facts_;
};

}  // namespace quorvel
