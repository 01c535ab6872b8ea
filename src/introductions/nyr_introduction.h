// NyrAuthorizedIntroduction, the signed wrapper of a SecureIntroduction: strict reading from JSON,
// the signing payload, and the two verification operations against the authority's Ed25519 key.
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "introductions/secure_introduction.h"

namespace quorvel {

struct NyrAuthorizedIntroduction {
  SecureIntroduction introduction;
  std::string nyr_issuer_id;
  std::string seat_entitlement_id;
  std::string signature_b64;

  bool operator==(const NyrAuthorizedIntroduction&) const = default;
};

// Reads a record from JSON text or from a file's raw bytes (which must be valid UTF-8). Members in
// any order, unknown members skipped, duplicates and missing members reported, the positional
// array forms accepted; nothing but white space after the value. Failures are Json errors whose
// message names the problem, the line and the column.
Result<NyrAuthorizedIntroduction> read_nyr_introduction(std::string_view json);

class NyrIntroductionError {
 public:
  enum class Kind {
    Introduction,  // carries a SecureIntroductionError
    EmptyNyrIssuerId,
    EmptySeatEntitlementId,
    EmptySignature,
    SeatBindingMismatch,
    InvalidPublicKey,
    InvalidSignatureEncoding,
    InvalidSignatureLength,
    InvalidSignature,
    Serialization,
  };

  NyrIntroductionError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  NyrIntroductionError(SecureIntroductionError inner)  // NOLINT
      : kind_(Kind::Introduction), inner_(inner) {}

  Kind kind() const { return kind_; }
  SecureIntroductionError inner() const { return inner_; }
  bool operator==(const NyrIntroductionError&) const = default;

 private:
  Kind kind_;
  SecureIntroductionError inner_ = SecureIntroductionError::WrongSchema;
};

// The text form: the variant name, or "Introduction(" inner name ")".
std::string to_text(const NyrIntroductionError& error);

using PublicKey = std::array<std::uint8_t, 32>;
using Verification = std::expected<void, NyrIntroductionError>;

// The fifteen checks in order; the first failure is returned.
Verification verify_nyr_introduction(const NyrAuthorizedIntroduction& record, std::uint64_t now_unix,
                                     const PublicKey& public_key);

// verify_nyr_introduction, then `from_seat_id` equal to the expected seat byte for byte.
Verification verify_nyr_authorized_introduction(const NyrAuthorizedIntroduction& record,
                                                std::string_view expected_seat_id,
                                                std::uint64_t now_unix, const PublicKey& public_key);

// The bytes the authority signs: {"introduction":{...},"nyr_issuer_id":...,"seat_entitlement_id":...}.
std::string signing_payload(const NyrAuthorizedIntroduction& record);

// Strict standard base64 (RFC 4648 alphabet, canonical padding, no other character).
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
std::string encode_base64(const std::uint8_t* data, std::size_t size);

// True when the 32 bytes decode to a point of the Ed25519 curve.
bool is_ed25519_point(const PublicKey& public_key);

// Plain Ed25519 (RFC 8032, no prehash, no context) of a 64-byte signature over `message`:
// S must lie below the group order, R is compared byte for byte, small-order keys are allowed.
bool verify_ed25519_signature(const PublicKey& public_key, std::span<const std::uint8_t> signature,
                              std::string_view message);

}  // namespace quorvel
