// Verification of whatever the reader accepts, with the built-in development key and with a key
// taken from the input's last 32 bytes. Checks: the seat binding adds exactly its one test; the
// curve-point test of a key agrees with a plain big-number computation; the strict base64
// decoder accepts exactly the canonical encodings (those that OpenSSL's decoder and our encoder
// take back to the same text).
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "introductions/authority_key_and_clock.h"
#include "introductions/nyr_introduction.h"

namespace {

using quorvel::NyrAuthorizedIntroduction;
using quorvel::PublicKey;
using quorvel::Verification;
namespace fuzz = quorvel::fuzz;

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnContextFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn_of_little_endian(const std::uint8_t* bytes, std::size_t size) {
  return Bn(BN_lebin2bn(bytes, static_cast<int>(size), nullptr));
}

// The y coordinate (the low 255 bits, taken modulo p) has an x with
// x^2 = (y^2 - 1) / (d y^2 + 1) exactly when (y^2 - 1)(d y^2 + 1) is zero or a square mod p,
// which Euler's criterion tells: its (p - 1) / 2-th power is 0 or 1.
bool reference_is_point(const PublicKey& key) {
  const std::unique_ptr<BN_CTX, BnContextFree> context(BN_CTX_new());
  std::array<std::uint8_t, 32> y_bytes = key;
  y_bytes[31] &= 0x7F;
  const Bn y = bn_of_little_endian(y_bytes.data(), y_bytes.size());
  Bn p(BN_new()), d(BN_new()), one(BN_new()), exponent(BN_new());
  Bn y2(BN_new()), u(BN_new()), v(BN_new()), uv(BN_new()), chi(BN_new());
  BN_one(p.get());
  BN_lshift(p.get(), p.get(), 255);
  BN_sub_word(p.get(), 19);
  // d = -121665 / 121666 mod p
  Bn numerator(BN_new()), denominator(BN_new());
  BN_set_word(numerator.get(), 121665);
  BN_sub(numerator.get(), p.get(), numerator.get());
  BN_set_word(denominator.get(), 121666);
  BN_mod_inverse(denominator.get(), denominator.get(), p.get(), context.get());
  BN_mod_mul(d.get(), numerator.get(), denominator.get(), p.get(), context.get());
  BN_one(one.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), context.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), context.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), context.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), context.get());
  BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), context.get());
  BN_sub(exponent.get(), p.get(), one.get());
  BN_rshift1(exponent.get(), exponent.get());
  BN_mod_exp(chi.get(), uv.get(), exponent.get(), p.get(), context.get());
  return BN_is_zero(chi.get()) || BN_is_one(chi.get());
}

// The bytes that OpenSSL's decoder takes from a base64 text, or nothing when it refuses it.
std::optional<std::vector<std::uint8_t>> openssl_base64(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

void check_base64(std::string_view text) {
  const quorvel::Result<std::vector<std::uint8_t>> strict = quorvel::decode_base64_strict(text);
  if (strict) {
    fuzz::check(quorvel::encode_base64(strict->data(), strict->size()) == text,
                "strict base64 accepted a text that is not the canonical encoding of its bytes",
                text);
  }
  const std::optional<std::vector<std::uint8_t>> reference = openssl_base64(text);
  if (reference && quorvel::encode_base64(reference->data(), reference->size()) == text) {
    fuzz::check(strict.has_value() && *strict == *reference,
                "strict base64 refused or misread a canonical encoding", text);
  }
}

void check_verification(const NyrAuthorizedIntroduction& record, const PublicKey& key) {
  const quorvel::SecureIntroduction& introduction = record.introduction;
  const std::uint64_t times[] = {0, introduction.issued_at_unix, introduction.expires_at_unix - 1,
                                 introduction.expires_at_unix,
                                 std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t now : times) {
    const Verification plain = quorvel::verify_nyr_introduction(record, now, key);
    const Verification bound =
        quorvel::verify_nyr_authorized_introduction(record, introduction.from_seat_id, now, key);
    fuzz::check(plain == bound, "the seat binding to the record's own seat changed the result");
    const Verification other = quorvel::verify_nyr_authorized_introduction(
        record, introduction.from_seat_id + " ", now, key);
    if (plain) {
      fuzz::check(
          !other && other.error() == quorvel::NyrIntroductionError::Kind::SeatBindingMismatch,
          "another seat passed the seat binding");
    } else {
      fuzz::check(other == plain, "the seat binding was tested before the other checks");
      fuzz::check(!quorvel::to_text(plain.error()).empty(), "an error without a text form");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size <= 256) check_base64(bytes);
  if (size >= 32) {
    PublicKey key{};
    std::copy_n(data + size - 32, 32, key.begin());
    fuzz::check(quorvel::is_ed25519_point(key) == reference_is_point(key),
                "the curve-point test disagrees with the big-number computation",
                quorvel::encode_base64(key.data(), key.size()));
  }

  const quorvel::Result<NyrAuthorizedIntroduction> record = quorvel::read_nyr_introduction(bytes);
  if (!record) return 0;
  check_base64(record->signature_b64);
  const quorvel::Result<PublicKey> development_key = quorvel::introduction_public_key();
  fuzz::check(development_key.has_value(), "the built-in key does not decode");
  check_verification(*record, *development_key);
  if (size >= 32) {
    PublicKey key{};
    std::copy_n(data + size - 32, 32, key.begin());
    check_verification(*record, key);
  }
  return 0;
}
