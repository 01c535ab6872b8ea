// An Ed25519 signer standing in for the introduction authority in tests: a key from a fixed seed
// or the development key file, the signature of a record's payload, and helpers that build valid
// records and their JSON text. One thread at a time per object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "introductions/nyr_introduction.h"

#ifdef QUORVEL_SOURCE_DIR
#define QUORVEL_DEVELOPMENT_KEY_FILE QUORVEL_SOURCE_DIR "/dev/authority-key.pem"
#endif

namespace quorvel::testing {

class TestAuthority {
 public:
  // A key whose 32-byte private seed is `seed` repeated.
  static TestAuthority from_seed(std::uint8_t seed);
  // The key in a PKCS#8 PEM file, such as the development authority's dev/authority-key.pem.
  static TestAuthority from_pem_file(const std::filesystem::path& path);

  PublicKey public_key() const;
  // The 64-byte Ed25519 signature of `message`.
  std::string sign_bytes(std::string_view message) const;
  // Sets `signature_b64` to the signature of the record's payload.
  void sign(NyrAuthorizedIntroduction& record) const;
  NyrAuthorizedIntroduction signed_copy(NyrAuthorizedIntroduction record) const {
    sign(record);
    return record;
  }

 private:
  explicit TestAuthority(std::shared_ptr<void> key) : key_(std::move(key)) {}
  std::shared_ptr<void> key_;  // EVP_PKEY
};

// A well-formed, unsigned introduction of `seat_id`, valid from `issued` to `expires`.
NyrAuthorizedIntroduction make_introduction(std::string_view seat_id, std::uint64_t issued,
                                            std::uint64_t expires,
                                            std::string_view introduction_id = "intro-1");

// The record as a JSON object text: compact when indent < 0, else pretty with that indentation.
std::string introduction_json(const NyrAuthorizedIntroduction& record, int indent = -1);

}  // namespace quorvel::testing
