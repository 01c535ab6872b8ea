// The STUN messages of a probe of the operator's TURN relay (an allocation, RFC 5766, in RFC 8489
// framing), built and read with libnice's STUN code: the requests, and the relay's replies as
// they arrive from the network.
#pragma once

#include <stun/stunagent.h>
#include <stun/usages/turn.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call/turn_relay.h"

namespace quorvel {

using StunBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kLargestStunMessage = 2048;
inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::uint16_t kNoStunAttributes[] = {0};

// A reply belongs to a request when it carries the request's magic cookie and transaction id.
bool answers(std::span<const std::uint8_t> reply, const StunBytes& request);

// The received bytes when they are exactly one whole STUN message.
std::optional<StunBytes> whole_message(std::span<const std::uint8_t> received);

// The long-term credential's key (RFC 8489): MD5 of "username:realm:credential".
StunBytes long_term_key(const TurnRelay& relay, const std::string& realm);

// The relay's STUN reply as libnice's message reader sees it: only whole messages.
struct RelayReply {
  StunBytes bytes;
  StunAgent reader{};  // the message's reader needs an agent for its layout rules
  StunMessage message{};

  explicit RelayReply(StunBytes received) : bytes(std::move(received)) {
    stun_agent_init(&reader, kNoStunAttributes, STUN_COMPATIBILITY_RFC5389, StunAgentUsageFlags{});
    message.buffer = bytes.data();
    message.buffer_len = bytes.size();
    message.agent = &reader;
  }
  RelayReply(const RelayReply&) = delete;
  RelayReply& operator=(const RelayReply&) = delete;

  bool success() const { return stun_message_get_class(&message) == STUN_RESPONSE; }
  int error_code() const {
    int code = 0;
    if (stun_message_get_class(&message) != STUN_ERROR ||
        stun_message_find_error(&message, &code) != STUN_MESSAGE_RETURN_SUCCESS) {
      return 0;
    }
    return code;
  }
  std::string attribute(StunAttribute type) const {
    std::uint16_t length = 0;
    const auto* value = static_cast<const char*>(stun_message_find(&message, type, &length));
    return value != nullptr ? std::string(value, length) : std::string();
  }
};

// The requests of one probe, built by libnice's STUN usage (RFC 5766 allocations).
class RelayRequests {
 public:
  RelayRequests() {
    stun_agent_init(&agent_, kKnown, STUN_COMPATIBILITY_RFC5389, StunAgentUsageFlags{});
  }

  // An allocation: the first without credentials, the next with the realm and nonce of
  // `challenge` and the key.
  StunBytes allocate(RelayReply* challenge, const TurnRelay& relay, const StunBytes& key) {
    StunBytes buffer(kLargestStunMessage);
    StunMessage message{};
    std::string username = challenge != nullptr ? relay.username : std::string();
    const std::size_t length = stun_usage_turn_create(
        &agent_, &message, buffer.data(), buffer.size(),
        challenge != nullptr ? &challenge->message : nullptr, STUN_USAGE_TURN_REQUEST_PORT_NORMAL,
        -1, -1, reinterpret_cast<std::uint8_t*>(username.data()), username.size(),
        key.empty() ? nullptr : const_cast<std::uint8_t*>(key.data()), key.size(),
        STUN_USAGE_TURN_COMPATIBILITY_RFC5766);
    buffer.resize(length);
    return buffer;
  }

  // The allocation's end: a Refresh with lifetime 0, authenticated as the allocation was.
  StunBytes release(const RelayReply& challenge, const TurnRelay& relay, const StunBytes& key) {
    StunBytes buffer(kLargestStunMessage);
    StunMessage message{};
    const std::string realm = challenge.attribute(STUN_ATTRIBUTE_REALM);
    const std::string nonce = challenge.attribute(STUN_ATTRIBUTE_NONCE);
    if (!stun_agent_init_request(&agent_, &message, buffer.data(), buffer.size(), STUN_REFRESH) ||
        stun_message_append32(&message, STUN_ATTRIBUTE_LIFETIME, 0) !=
            STUN_MESSAGE_RETURN_SUCCESS ||
        (!key.empty() && (append(message, STUN_ATTRIBUTE_USERNAME, relay.username) ||
                          append(message, STUN_ATTRIBUTE_REALM, realm) ||
                          append(message, STUN_ATTRIBUTE_NONCE, nonce)))) {
      return {};
    }
    const std::size_t length = stun_agent_finish_message(
        &agent_, &message, key.empty() ? nullptr : key.data(), key.size());
    buffer.resize(length);
    return buffer;
  }

 private:
  // Whether appending failed.
  static bool append(StunMessage& message, StunAttribute type, const std::string& value) {
    return stun_message_append_bytes(&message, type, value.data(), value.size()) !=
           STUN_MESSAGE_RETURN_SUCCESS;
  }

  static constexpr std::uint16_t kKnown[] = {STUN_ATTRIBUTE_USERNAME,
                                             STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                             STUN_ATTRIBUTE_ERROR_CODE,
                                             STUN_ATTRIBUTE_LIFETIME,
                                             STUN_ATTRIBUTE_REALM,
                                             STUN_ATTRIBUTE_NONCE,
                                             STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS,
                                             STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                             STUN_ATTRIBUTE_RESERVATION_TOKEN,
                                             0};
  StunAgent agent_{};
};

}  // namespace quorvel
