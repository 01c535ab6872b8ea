// The DTLS peer's authentication and the connection gate, in one place. The remote description's
// fingerprints are stored before that description reaches the stack (so before any handshake);
// the certificate that the peer presents in the handshake is checked against them once; the
// stack's connected state counts only once the peer is verified. The incoming tap and the
// outgoing track ask `verified()`: nothing is taken from or sent to a peer that is not.
// Safe on any thread (the stack's and the DTLS threads report here).
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "call/fingerprint.h"

namespace quorvel {

class PeerAuthentication {
 public:
  // What an event means for the connection: nothing yet, connected to the authenticated peer
  // (reported once, by the second of the stack's connected state and the verification), or the
  // peer refused (its certificate does not match, or the handshake ended without one).
  enum class Outcome { None, Connected, Refused };

  // The fingerprints that the peer's certificate must match.
  void expect(std::vector<Fingerprint> fingerprints);

  // The peer's certificate in PEM as the handshake has it ("" while it has none);
  // `handshake_done`: the handshake is over, so a missing certificate is final. Settled once.
  Outcome certificate(std::string_view pem, bool handshake_done);

  // The stack reports its connected state.
  Outcome stack_connected();

  bool verified() const { return check_.load() == Check::Verified; }

 private:
  enum class Check { Pending, Verified, Refused };
  enum : unsigned { kStackConnected = 1, kPeerVerified = 2 };

  // Records `part`; Connected when it completes the gate.
  Outcome pass_gate(unsigned part);

  std::atomic<std::shared_ptr<const std::vector<Fingerprint>>> expected_;
  std::atomic<Check> check_{Check::Pending};
  std::atomic<unsigned> gate_{0};
};

}  // namespace quorvel
