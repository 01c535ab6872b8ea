// What the scan takes from a frame's candidates, whichever decoder found them.
#include "scan/qr_reader.h"

namespace quorvel {

std::optional<std::string> first_payload(std::span<const QrCandidate> candidates) {
  for (const QrCandidate& candidate : candidates) {
    if (candidate.payload && !candidate.payload->empty()) return candidate.payload;
  }
  return std::nullopt;
}

}  // namespace quorvel
