// The DTLS peer's authentication: the certificate that the other side presents in the DTLS
// handshake must hash to a fingerprint of its session description ("a=fingerprint:", RFC 8122).
// The description is what the operator carried across by hand; its fingerprint is the only thing
// that binds the media path to the machine at the other end. Pure functions, any thread.
#pragma once

#include <gst/sdp/sdp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvel {

enum class HashFunction { Sha1, Sha224, Sha256, Sha384, Sha512 };

struct Fingerprint {
  HashFunction hash = HashFunction::Sha256;
  std::vector<std::uint8_t> digest;
  bool operator==(const Fingerprint&) const = default;
};

// One "a=fingerprint:" value, "HASH XX:XX:...". Hash names and hex digits in any case. Nothing
// for a hash function the console does not know (the attribute is then ignored); an error for a
// value that is malformed (a digest of the wrong length for its hash function included).
Result<std::optional<Fingerprint>> parse_fingerprint(std::string_view value);

// The fingerprints that bind the DTLS transport of a description: those of its first media
// section that is not rejected, or, when that section has none, the session-level ones; only
// those of the strongest hash function offered that the console knows. An error when the
// description has none that the console can check or one of them is malformed.
Result<std::vector<Fingerprint>> transport_fingerprints(const GstSDPMessage& description);
Result<std::vector<Fingerprint>> transport_fingerprints(std::string_view sdp);

// The DER encoding of the first certificate of a PEM text.
Result<std::vector<std::uint8_t>> certificate_der(std::string_view pem);

std::vector<std::uint8_t> certificate_digest(HashFunction hash, std::span<const std::uint8_t> der);

// Whether the certificate hashes to one of the fingerprints.
bool certificate_matches(std::span<const std::uint8_t> der,
                         const std::vector<Fingerprint>& expected);

// "sha-256" and so on.
std::string_view hash_name(HashFunction hash);

}  // namespace quorvel
