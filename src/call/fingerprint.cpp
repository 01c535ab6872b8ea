/*
 * Works out which certificate digests a session description commits its sender to, and checks a
 * DER certificate against them. transport_fingerprints collects the attribute texts, has
 * parse_fingerprint turn each into bytes and keeps the entries of one hash function. On the other
 * side, certificate_der turns PEM into the bytes that certificate_matches hashes once per entry,
 * with that entry's own function. A malformed attribute is an error that stops the work, while a
 * digest that cannot be computed simply matches nothing.
 */
#include "call/fingerprint.h"

#include <gst/sdp/sdp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "call/sdp.h"

namespace quorvel {

namespace {

std::unexpected<Error> refused(std::string text) {
  return fail(ErrorKind::WebRtc, std::move(text));
}

// The length is the digest's size in bytes, not in hex digits; parse_fingerprint holds every
// digest to it.
struct HashInfo {
  HashFunction hash;
  std::string_view name;
  std::size_t length;
};

// Weakest first.
constexpr std::array<HashInfo, 5> kHashes{{{HashFunction::Sha1, "sha-1", 20},
                                           {HashFunction::Sha224, "sha-224", 28},
                                           {HashFunction::Sha256, "sha-256", 32},
                                           {HashFunction::Sha384, "sha-384", 48},
                                           {HashFunction::Sha512, "sha-512", 64}}};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns -1 for anything but a hex digit, which the parser tests for before it combines two
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EVP_MD* digest_of(HashFunction hash) {
  switch (hash) {
    case HashFunction::Sha1:
      return EVP_sha1();
    case HashFunction::Sha224:
      return EVP_sha224();
    case HashFunction::Sha256:
      return EVP_sha256();
    case HashFunction::Sha384:
      return EVP_sha384();
    case HashFunction::Sha512:
      return EVP_sha512();
  }
  return EVP_sha256();
}

// With a media section only that section is read and the message is not consulted; a null section
// selects the session level. Lookup by index returns null past the last attribute, which ends the
// loop.
std::vector<std::string> attribute_values(const GstSDPMessage* message, const GstSDPMedia* media) {
  std::vector<std::string> values;
  for (guint i = 0;; ++i) {
    const gchar* value = media != nullptr
                             ? gst_sdp_media_get_attribute_val_n(media, "fingerprint", i)
                             : gst_sdp_message_get_attribute_val_n(message, "fingerprint", i);
    if (value == nullptr) break;
    values.emplace_back(value);
  }
  return values;
}

}  // namespace

std::string_view hash_name(HashFunction hash) {
  for (const HashInfo& info : kHashes) {
    if (info.hash == hash) return info.name;
  }
  return "sha-256";
}

Result<std::optional<Fingerprint>> parse_fingerprint(std::string_view value) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos || space == 0) {
    return refused("malformed fingerprint attribute: " + std::string(value));
  }
  const std::string name = lower(value.substr(0, space));
  const auto info = std::find_if(kHashes.begin(), kHashes.end(),
                                 [&](const HashInfo& known) { return known.name == name; });
  // An unknown hash name returns before the digest is looked at, so even a garbled digest under
  // such a name is not an error.
  if (info == kHashes.end()) return std::optional<Fingerprint>{};
  std::string_view hex = value.substr(space + 1);
  while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
  while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\r')) hex.remove_suffix(1);
  Fingerprint fingerprint{info->hash, {}};
  // The loop below would accept a trailing colon: in "AB:" the byte at 0 is followed by its colon,
  // and the next step, 3, is already the end. An empty digest would skip the loop altogether.
  if (hex.empty() || hex.back() == ':') {
    return refused("malformed " + name + " fingerprint: " + std::string(hex));
  }
  // "XX:XX:...:XX": two hex digits per byte, colons between.
  for (std::size_t i = 0; i < hex.size(); i += 3) {
    const int high = hex_value(hex[i]);
    const int low = i + 1 < hex.size() ? hex_value(hex[i + 1]) : -1;
    // A byte must end the text or be followed by a colon. In "AB:CD" (size 5) the byte at 0 has
    // its colon at 2, and the byte at 3 ends exactly at 5.
    const bool separated = i + 2 == hex.size() || (i + 2 < hex.size() && hex[i + 2] == ':');
    if (high < 0 || low < 0 || !separated) {
      return refused("malformed " + name + " fingerprint: " + std::string(hex));
    }
    // For example "4F" gives 4 * 16 + 15 = 79.
    fingerprint.digest.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (fingerprint.digest.size() != info->length) {
    return refused(name + " fingerprint of " + std::to_string(fingerprint.digest.size()) +
                   " bytes instead of " + std::to_string(info->length));
  }
  return std::optional<Fingerprint>(std::move(fingerprint));
}

Result<std::vector<Fingerprint>> transport_fingerprints(std::string_view sdp) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  // The parsed message lives until this function returns; the result holds digests copied out of
  // it, so nothing points back into it.
  if (!message) return std::unexpected(message.error());
  return transport_fingerprints(*message->get());
}

Result<std::vector<Fingerprint>> transport_fingerprints(const GstSDPMessage& description) {
  const GstSDPMessage* message = &description;
  const GstSDPMedia* section = nullptr;
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    // Port 0 marks a rejected media section in SDP, so its fingerprints say nothing about the
    // transport in use.
    if (gst_sdp_media_get_port(media) != 0) {
      section = media;
      break;
    }
  }
  std::vector<std::string> values;
  if (section != nullptr) values = attribute_values(message, section);
  // Session-level values are a fallback, never a supplement: one fingerprint in the section, even
  // of an unknown hash function, keeps them from being read.
  if (values.empty()) values = attribute_values(message, nullptr);
  if (values.empty()) return refused("the session description has no DTLS fingerprint");

  std::vector<Fingerprint> known;
  for (const std::string& value : values) {
    Result<std::optional<Fingerprint>> fingerprint = parse_fingerprint(value);
    // One malformed value fails the whole description, even when another value is good.
    if (!fingerprint) return std::unexpected(fingerprint.error());
    if (*fingerprint) known.push_back(std::move(**fingerprint));
  }
  if (known.empty()) {
    return refused("the session description has no DTLS fingerprint of a supported hash function");
  }
  // The enumerators of HashFunction are declared from weakest to strongest, so their order is the
  // ranking and must stay so. Given one SHA-1 and two SHA-256 entries, both SHA-256 entries remain
  // and either may match. The list is not empty here, so the iterator can be dereferenced.
  const HashFunction strongest =
      std::max_element(known.begin(), known.end(), [](const Fingerprint& a, const Fingerprint& b) {
        return a.hash < b.hash;
      })->hash;
  std::erase_if(known, [&](const Fingerprint& f) { return f.hash != strongest; });
  return known;
}

Result<std::vector<std::uint8_t>> certificate_der(std::string_view pem) {
  // The BIO reads the PEM text in place without copying it, so the text has to stay alive until
  // the certificate is parsed.
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return refused("the peer's certificate cannot be read");
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!certificate) return refused("the peer's certificate cannot be read");
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself; it is ours to release with
  // OPENSSL_free once the bytes are copied.
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) return refused("the peer's certificate cannot be encoded");
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// Starts with room for the largest digest and shrinks to the length that was written. An empty
// result means that hashing failed.
std::vector<std::uint8_t> certificate_digest(HashFunction hash, std::span<const std::uint8_t> der) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), out.data(), &length, digest_of(hash), nullptr) != 1) {
    return {};
  }
  out.resize(length);
  return out;
}

bool certificate_matches(std::span<const std::uint8_t> der,
                         const std::vector<Fingerprint>& expected) {
  return std::any_of(expected.begin(), expected.end(), [&](const Fingerprint& fingerprint) {
    const std::vector<std::uint8_t> digest = certificate_digest(fingerprint.hash, der);
    // The emptiness test keeps a failed hash from equalling a Fingerprint whose digest is empty,
    // as a default-constructed one is. With no expected entries at all the answer is false.
    return !digest.empty() && digest == fingerprint.digest;
  });
}

}  // namespace quorvel
