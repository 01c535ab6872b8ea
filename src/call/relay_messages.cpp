/*
 * Byte-level helpers for the TURN exchange: matching a reply to its request, accepting received
 * bytes, and deriving the credential key.
 */
#include "call/relay_messages.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace quorvel {

bool answers(std::span<const std::uint8_t> reply, const StunBytes& request) {
  // Bytes 4 to 19 are compared; the type and length before them differ between request and reply.
  return reply.size() >= kStunHeaderSize && request.size() >= kStunHeaderSize &&
         std::equal(request.begin() + 4, request.begin() + kStunHeaderSize, reply.begin() + 4);
}

std::optional<StunBytes> whole_message(std::span<const std::uint8_t> received) {
  const int length = stun_message_validate_buffer_length(received.data(), received.size(), true);
  // A 28-byte message in 30 received bytes yields 28 and is rejected, as trailing data is not
  // allowed.
  if (length <= 0 || static_cast<std::size_t>(length) != received.size()) return std::nullopt;
  return StunBytes(received.begin(), received.end());
}

StunBytes long_term_key(const TurnRelay& relay, const std::string& realm) {
  std::string text = relay.username + ":" + realm + ":" + relay.credential;
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  const bool made = EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) == 1;
  OPENSSL_cleanse(text.data(), text.size());
  // A failed digest gives an empty key, which RelayRequests treats as no key.
  StunBytes key = made ? StunBytes(digest, digest + length) : StunBytes();
  OPENSSL_cleanse(digest, sizeof digest);
  return key;
}

}  // namespace quorvel
