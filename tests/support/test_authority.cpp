/*
 * Builds introduction records, signs them with an Ed25519 key through OpenSSL and writes them as
 * JSON. The usual path is make_introduction, then sign or signed_copy, then introduction_json.
 * Signing has to come before the JSON step, which copies whatever signature the record holds at
 * that moment. Failures to load a key or to sign are thrown as std::runtime_error, so a test stops
 * there instead of going on with a bad record.
 */
#include "support/test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorvel::testing {

namespace {

// The key is stored as a void pointer so that the header needs no OpenSSL types. The result is
// borrowed and must not be freed.
EVP_PKEY* pkey(const std::shared_ptr<void>& key) { return static_cast<EVP_PKEY*>(key.get()); }

// Takes ownership of the key. Both factories pass their result through here, so a null from
// OpenSSL becomes an exception in one place. Copies of a TestAuthority share the key, and the last
// one frees it.
std::shared_ptr<void> own(EVP_PKEY* key) {
  if (key == nullptr) throw std::runtime_error("cannot load the Ed25519 key");
  return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

}  // namespace

TestAuthority TestAuthority::from_seed(std::uint8_t seed) {
  unsigned char raw[32];
  // Seed 7 gives 32 bytes of value 7, so equal seeds give equal keys and signatures.
  std::fill(std::begin(raw), std::end(raw), seed);
  return TestAuthority(own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw, 32)));
}

TestAuthority TestAuthority::from_pem_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  // Closed before own, which may throw; the loaded key no longer needs the file.
  std::fclose(file);
  return TestAuthority(own(key));
}

PublicKey TestAuthority::public_key() const {
  PublicKey out{};
  std::size_t size = out.size();
  EVP_PKEY_get_raw_public_key(pkey(key_), out.data(), &size);
  return out;
}

std::string TestAuthority::sign_bytes(std::string_view message) const {
  std::string signature(64, '\0');
  // Passed in as the room available and set by OpenSSL to the length written.
  std::size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing, and it signs the whole
  // message in one call. If the setup fails, && skips the signing.
  const bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_)) == 1 &&
                  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  // Freed before the check so that the throw does not leak the context.
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

void TestAuthority::sign(NyrAuthorizedIntroduction& record) const {
  const std::string signature = sign_bytes(signing_payload(record));
  record.signature_b64 =
      encode_base64(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
}

// The nonce and entitlement follow from the arguments: id "intro-unit-3" gives nonce
// "nonce-intro-unit-3", so records with the same id share a nonce. The times are not checked, so a
// test can also build an expired record.
NyrAuthorizedIntroduction make_introduction(std::string_view seat_id, std::uint64_t issued,
                                            std::uint64_t expires,
                                            std::string_view introduction_id) {
  NyrAuthorizedIntroduction record;
  record.introduction = SecureIntroduction{
      .schema = "quorvel-introduction-v1",
      .introduction_id = std::string(introduction_id),
      .from_seat_id = std::string(seat_id),
      .purpose = "establish-contact",
      .issued_at_unix = issued,
      .expires_at_unix = expires,
      .nonce = "nonce-" + std::string(introduction_id),
  };
  record.nyr_issuer_id = "nyr-test";
  record.seat_entitlement_id = "entitlement-" + std::string(seat_id);
  return record;
}

std::string introduction_json(const NyrAuthorizedIntroduction& record, int indent) {
  const SecureIntroduction& i = record.introduction;
  // ordered_json keeps the fields in the order written here, where plain json would sort them by
  // name.
  const nlohmann::ordered_json json = {
      {"introduction",
       {{"schema", i.schema},
        {"introduction_id", i.introduction_id},
        {"from_seat_id", i.from_seat_id},
        {"purpose", i.purpose},
        {"issued_at_unix", i.issued_at_unix},
        {"expires_at_unix", i.expires_at_unix},
        {"nonce", i.nonce}}},
      {"nyr_issuer_id", record.nyr_issuer_id},
      {"seat_entitlement_id", record.seat_entitlement_id},
      {"signature_b64", record.signature_b64},
  };
  return json.dump(indent);
}

}  // namespace quorvel::testing
