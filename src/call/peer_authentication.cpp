/*
 * Settles once whether the DTLS peer's certificate matches the expected fingerprints, and reports
 * Connected once, when that check and the stack's connected state have both come in, in either
 * order.
 */
#include "call/peer_authentication.h"

namespace quorvel {

void PeerAuthentication::expect(std::vector<Fingerprint> fingerprints) {
  expected_.store(std::make_shared<const std::vector<Fingerprint>>(std::move(fingerprints)));
}

PeerAuthentication::Outcome PeerAuthentication::certificate(std::string_view pem,
                                                            bool handshake_done) {
  if (check_.load() != Check::Pending) return Outcome::None;
  if (pem.empty() && !handshake_done) return Outcome::None;

  const std::shared_ptr<const std::vector<Fingerprint>> expected = expected_.load();
  const Result<std::vector<std::uint8_t>> der = certificate_der(pem);
  // Fingerprints not yet stored, or a PEM that does not decode, count as a mismatch and refuse the
  // peer.
  const bool matches = expected && der && certificate_matches(*der, *expected);
  // Several DTLS threads may report at once: the first settles the check.
  Check pending = Check::Pending;
  if (!check_.compare_exchange_strong(pending, matches ? Check::Verified : Check::Refused)) {
    return Outcome::None;
  }
  return matches ? pass_gate(kPeerVerified) : Outcome::Refused;
}

PeerAuthentication::Outcome PeerAuthentication::stack_connected() {
  return pass_gate(kStackConnected);
}

PeerAuthentication::Outcome PeerAuthentication::pass_gate(unsigned part) {
  // fetch_or returns the old bits: with 1 set, adding 2 makes 3 and gives Connected; a repeated 2
  // gives None.
  const unsigned before = gate_.fetch_or(part);
  const bool completes =
      (before & part) == 0 && (before | part) == (kStackConnected | kPeerVerified);
  return completes ? Outcome::Connected : Outcome::None;
}

}  // namespace quorvel
