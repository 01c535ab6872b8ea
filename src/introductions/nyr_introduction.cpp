/*
 * Decides whether a signed introduction is acceptable and supplies the base64 and text helpers
 * around that decision. The record's fields and its time window are checked first, then the public
 * key, then the signature text is decoded, and last the signature is verified over a payload
 * rebuilt from the record. The seat check wraps that sequence and runs only once it has succeeded.
 * Nothing is kept between calls, and the first failing check fixes the error the caller sees.
 */
#include "introductions/nyr_introduction.h"

#include <openssl/evp.h>

#include <memory>

#include "common/text.h"

namespace quorvel {

namespace {

constexpr std::string_view kSchema = "quorvel-introduction-v1";
constexpr std::string_view kPurpose = "establish-contact";
// 32 bytes of R followed by 32 of S, which is 88 base64 characters ending in "==".
constexpr std::size_t kSignatureLength = 64;

// A character's position is its 6-bit value, so this table and base64_value must stay inverses.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 alphabet character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// These deleters let verify_ed25519_signature return early at any step without leaking the OpenSSL
// objects.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

// OpenSSL 3's Ed25519 has exactly these semantics: it rejects S >= L, compares the encoding of
// [S]B - [k]A with R byte for byte and does not refuse small-order keys.
bool verify_ed25519_signature(const PublicKey& public_key, std::span<const std::uint8_t> signature,
                              std::string_view message) {
  // A wrong length, a failed allocation and a bad signature all give false, so callers cannot tell
  // them apart.
  if (signature.size() != kSignatureLength) return false;
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!context) return false;
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a digest
  // named here.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL reports a mismatch as 0 and other errors possibly as negative
  // values, which would count as true in a plain test.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string to_text(const NyrIntroductionError& error) {
  using Kind = NyrIntroductionError::Kind;
  // Without a default label, compilers can warn when a new Kind has no case here.
  switch (error.kind()) {
    case Kind::Introduction: return "Introduction(" + std::string(to_text(error.inner())) + ")";
    case Kind::EmptyNyrIssuerId: return "EmptyNyrIssuerId";
    case Kind::EmptySeatEntitlementId: return "EmptySeatEntitlementId";
    case Kind::EmptySignature: return "EmptySignature";
    case Kind::SeatBindingMismatch: return "SeatBindingMismatch";
    case Kind::InvalidPublicKey: return "InvalidPublicKey";
    case Kind::InvalidSignatureEncoding: return "InvalidSignatureEncoding";
    case Kind::InvalidSignatureLength: return "InvalidSignatureLength";
    case Kind::InvalidSignature: return "InvalidSignature";
    case Kind::Serialization: return "Serialization";
  }
  return "Unknown";
}

// Rebuilt from the parsed fields, so white space, member order and unknown members of the received
// JSON have no effect on it. The signature itself is left out. Changing the order, spacing or
// escaping here makes existing signatures fail.
std::string signing_payload(const NyrAuthorizedIntroduction& record) {
  std::string payload;
  payload.reserve(128);
  payload += "{\"introduction\":";
  write_compact_json(record.introduction, payload);
  payload += ",\"nyr_issuer_id\":";
  append_json_string(payload, record.nyr_issuer_id);
  payload += ",\"seat_entitlement_id\":";
  append_json_string(payload, record.seat_entitlement_id);
  payload += '}';
  return payload;
}

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail(ErrorKind::Base64,
                "invalid base64 length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  // At most two trailing "=" count as padding; one found earlier has no base64 value and is
  // refused in the loop. Empty text passes and gives an empty vector.
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  const std::size_t data_chars = text.size() - padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  int last_value = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) {
      return fail(ErrorKind::Base64, "invalid base64 character at offset " + std::to_string(i));
    }
    last_value = value;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      // Keeps only the bits not yet output, at most 4 after a byte, so the accumulator never holds
      // more than 12.
      bits &= (1u << bit_count) - 1;
    }
  }
  // The bits of the last character that carry no data must be zero (canonical encoding).
  const int unused_bits = padding == 2 ? 4 : padding == 1 ? 2 : 0;
  // "TQ==" decodes to the single byte 77: Q is 16, whose low four bits are zero. "TR==" would give
  // the same byte, but R is 17, so it is refused and each byte string keeps one accepted spelling.
  if (unused_bits > 0 && (last_value & ((1 << unused_bits) - 1)) != 0) {
    return fail(ErrorKind::Base64, "non-canonical base64: unused bits of the last character set");
  }
  return out;
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    // Missing bytes count as zero, which leaves the unused bits clear as decode_base64_strict
    // demands. The lone byte 77 gives the values 19 and 16, then two "=": "TQ==".
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out += kBase64Alphabet[(group >> 18) & 0x3F];
    out += kBase64Alphabet[(group >> 12) & 0x3F];
    out += i + 1 < size ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out += i + 2 < size ? kBase64Alphabet[group & 0x3F] : '=';
  }
  return out;
}

Verification verify_nyr_introduction(const NyrAuthorizedIntroduction& record,
                                     std::uint64_t now_unix, const PublicKey& public_key) {
  const SecureIntroduction& introduction = record.introduction;
  using Inner = SecureIntroductionError;
  using Kind = NyrIntroductionError::Kind;
  // An Inner value converts implicitly to a NyrIntroductionError of kind Introduction, while a
  // Kind value stands for itself.
  if (introduction.schema != kSchema) return std::unexpected(Inner::WrongSchema);
  if (introduction.purpose != kPurpose) return std::unexpected(Inner::WrongPurpose);
  if (is_blank(introduction.introduction_id)) return std::unexpected(Inner::EmptyIntroductionId);
  if (is_blank(introduction.from_seat_id)) return std::unexpected(Inner::EmptySeatId);
  if (is_blank(introduction.nonce)) return std::unexpected(Inner::EmptyNonce);
  // Equal times are refused too, since such a window contains no valid second.
  if (introduction.issued_at_unix >= introduction.expires_at_unix) {
    return std::unexpected(Inner::InvalidTimeWindow);
  }
  // The expiry second is already outside: with expiry at 200, 199 passes and 200 is Expired.
  if (now_unix >= introduction.expires_at_unix) return std::unexpected(Inner::Expired);
  if (is_blank(record.nyr_issuer_id)) return std::unexpected(Kind::EmptyNyrIssuerId);
  if (is_blank(record.seat_entitlement_id)) return std::unexpected(Kind::EmptySeatEntitlementId);
  if (is_blank(record.signature_b64)) return std::unexpected(Kind::EmptySignature);
  // The key is tested before the signature text is even decoded.
  if (!is_ed25519_point(public_key)) return std::unexpected(Kind::InvalidPublicKey);
  const Result<std::vector<std::uint8_t>> signature = decode_base64_strict(record.signature_b64);
  if (!signature) return std::unexpected(Kind::InvalidSignatureEncoding);
  // Well-formed base64 can still have the wrong size: "AAAA" decodes to 3 bytes and ends here.
  if (signature->size() != kSignatureLength) return std::unexpected(Kind::InvalidSignatureLength);
  // Writing to memory cannot fail, so Serialization is never returned.
  const std::string payload = signing_payload(record);
  if (!verify_ed25519_signature(public_key, *signature, payload)) {
    return std::unexpected(Kind::InvalidSignature);
  }
  return {};
}

Verification verify_nyr_authorized_introduction(const NyrAuthorizedIntroduction& record,
                                                std::string_view expected_seat_id,
                                                std::uint64_t now_unix,
                                                const PublicKey& public_key) {
  // The signature comes first, so SeatBindingMismatch is reported only for a record the key really
  // signed; a forged record for another seat gives InvalidSignature.
  if (Verification verified = verify_nyr_introduction(record, now_unix, public_key); !verified) {
    return verified;
  }
  if (record.introduction.from_seat_id != expected_seat_id) {
    return std::unexpected(NyrIntroductionError::Kind::SeatBindingMismatch);
  }
  return {};
}

}  // namespace quorvel
