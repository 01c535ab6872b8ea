#include "call/relay_probe.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stun/stunagent.h>
#include <stun/usages/turn.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call/time_limit.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// UDP requests are sent again after this long without an answer (RFC 8489 starts at 500 ms).
constexpr std::chrono::milliseconds kRetransmission{500};
constexpr std::size_t kLargestMessage = 2048;
constexpr std::size_t kHeaderSize = 20;
constexpr int kUnauthorised = 401;
constexpr std::uint16_t kNoAttributes[] = {0};

// A reply belongs to a request when it carries the request's magic cookie and transaction id.
bool answers(std::span<const std::uint8_t> reply, const Bytes& request) {
  return reply.size() >= kHeaderSize && request.size() >= kHeaderSize &&
         std::equal(request.begin() + 4, request.begin() + kHeaderSize, reply.begin() + 4);
}

// The relay's STUN reply as libnice's message reader sees it: only whole messages.
struct Reply {
  Bytes bytes;
  StunAgent reader{};  // the message's reader needs an agent for its layout rules
  StunMessage message{};

  explicit Reply(Bytes received) : bytes(std::move(received)) {
    stun_agent_init(&reader, kNoAttributes, STUN_COMPATIBILITY_RFC5389, StunAgentUsageFlags{});
    message.buffer = bytes.data();
    message.buffer_len = bytes.size();
    message.agent = &reader;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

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

std::optional<Bytes> whole_message(std::span<const std::uint8_t> received) {
  const int length = stun_message_validate_buffer_length(received.data(), received.size(), true);
  if (length <= 0 || static_cast<std::size_t>(length) != received.size()) return std::nullopt;
  return Bytes(received.begin(), received.end());
}

// The long-term credential's key (RFC 8489): MD5 of "username:realm:credential".
Bytes long_term_key(const TurnRelay& relay, const std::string& realm) {
  std::string text = relay.username + ":" + realm + ":" + relay.credential;
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  const bool made = EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) == 1;
  OPENSSL_cleanse(text.data(), text.size());
  Bytes key = made ? Bytes(digest, digest + length) : Bytes();
  OPENSSL_cleanse(digest, sizeof digest);
  return key;
}

// The requests of one probe, built by libnice's STUN usage (RFC 5766 allocations).
class Requests {
 public:
  Requests() {
    stun_agent_init(&agent_, kKnown, STUN_COMPATIBILITY_RFC5389, StunAgentUsageFlags{});
  }

  // An allocation: the first without credentials, the next with the realm and nonce of
  // `challenge` and the key.
  Bytes allocate(Reply* challenge, const TurnRelay& relay, const Bytes& key) {
    Bytes buffer(kLargestMessage);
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
  Bytes release(const Reply& challenge, const TurnRelay& relay, const Bytes& key) {
    Bytes buffer(kLargestMessage);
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

// One conversation with the relay over its transport; each exchange ends by `deadline`.
class RelayLink {
 public:
  explicit RelayLink(const asio::any_io_executor& executor)
      : executor_(executor), udp_(executor), tcp_(executor) {}

  asio::awaitable<bool> open(const TurnRelay& relay, Clock::time_point deadline) {
    tcp_transport_ = relay.transport == TurnRelay::Transport::Tcp;
    asio::ip::tcp::resolver resolver(executor_);
    auto resolved = co_await await_until(
        resolver.async_resolve(relay.host, std::to_string(relay.port), kTuple), deadline);
    if (!resolved) co_return false;
    auto [error, results] = std::move(*resolved);
    if (error) co_return false;
    for (const auto& entry : results) {
      if (!entry.endpoint().address().is_v4()) continue;
      if (!tcp_transport_) {
        asio::error_code failed;
        udp_.open(asio::ip::udp::v4(), failed);
        if (!failed) udp_.connect({entry.endpoint().address(), entry.endpoint().port()}, failed);
        co_return !failed;
      }
      co_return co_await within(tcp_.async_connect(entry.endpoint(), kTuple), deadline);
    }
    co_return false;
  }

  // The relay's reply to `request`, or nothing by the deadline.
  asio::awaitable<std::optional<Bytes>> exchange(const Bytes& request, Clock::time_point deadline) {
    if (request.empty()) co_return std::nullopt;
    if (tcp_transport_) co_return co_await exchange_tcp(request, deadline);
    co_return co_await exchange_udp(request, deadline);
  }

 private:
  asio::awaitable<std::optional<Bytes>> exchange_udp(const Bytes& request,
                                                     Clock::time_point deadline) {
    Bytes received(kLargestMessage);
    while (Clock::now() < deadline) {
      auto [send_error, sent] = co_await udp_.async_send(asio::buffer(request), kTuple);
      if (send_error) co_return std::nullopt;
      const auto resend_at = std::min(deadline, Clock::now() + kRetransmission);
      for (;;) {
        auto outcome =
            co_await await_until(udp_.async_receive(asio::buffer(received), kTuple), resend_at);
        if (!outcome) break;
        // An ICMP refusal (no relay on that port) ends the probe like silence.
        auto [error, size] = *outcome;
        if (error) co_return std::nullopt;
        const std::span<const std::uint8_t> reply(received.data(), size);
        if (answers(reply, request)) co_return whole_message(reply);
      }
    }
    co_return std::nullopt;
  }

  // STUN over TCP: messages back to back, each as long as its header says.
  asio::awaitable<std::optional<Bytes>> exchange_tcp(const Bytes& request,
                                                     Clock::time_point deadline) {
    if (!co_await within(asio::async_write(tcp_, asio::buffer(request), kTuple), deadline)) {
      co_return std::nullopt;
    }
    for (;;) {
      Bytes message(kHeaderSize);
      if (!co_await within(asio::async_read(tcp_, asio::buffer(message), kTuple), deadline)) {
        co_return std::nullopt;
      }
      const std::size_t body = (std::size_t{message[2]} << 8) | message[3];
      if (kHeaderSize + body > kLargestMessage) co_return std::nullopt;
      message.resize(kHeaderSize + body);
      if (!co_await within(
              asio::async_read(tcp_, asio::buffer(message.data() + kHeaderSize, body), kTuple),
              deadline)) {
        co_return std::nullopt;
      }
      if (answers(message, request)) co_return whole_message(message);
    }
  }

  // Whether the operation completed without error by the deadline.
  template <typename T>
  asio::awaitable<bool> within(asio::awaitable<T> operation, Clock::time_point deadline) {
    auto outcome = co_await await_until(std::move(operation), deadline);
    co_return outcome && !std::get<0>(*outcome);
  }

  asio::any_io_executor executor_;
  bool tcp_transport_ = false;
  asio::ip::udp::socket udp_;
  asio::ip::tcp::socket tcp_;
};

}  // namespace

std::string relay_name(const TurnRelay& relay) {
  return relay.host + ":" + std::to_string(relay.port) + " over " +
         (relay.transport == TurnRelay::Transport::Tcp ? "tcp" : "udp");
}

asio::awaitable<RelayProbeResult> probe_relay(const TurnRelay& relay,
                                              std::chrono::steady_clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  RelayLink link(co_await asio::this_coro::executor);
  if (!co_await link.open(relay, deadline)) co_return RelayProbeResult{};
  Requests requests;
  std::optional<Bytes> first =
      co_await link.exchange(requests.allocate(nullptr, relay, {}), deadline);
  if (!first) co_return RelayProbeResult{};
  Reply challenge(std::move(*first));
  if (challenge.success()) {
    (void)co_await link.exchange(requests.release(challenge, relay, {}), deadline);
    co_return RelayProbeResult{RelayAnswer::Allocated, 0};
  }
  if (challenge.error_code() != kUnauthorised) {
    co_return RelayProbeResult{RelayAnswer::Refused, challenge.error_code()};
  }
  Bytes key = long_term_key(relay, challenge.attribute(STUN_ATTRIBUTE_REALM));
  std::optional<Bytes> second =
      co_await link.exchange(requests.allocate(&challenge, relay, key), deadline);
  RelayProbeResult result;
  if (second) {
    const Reply reply(std::move(*second));
    if (reply.success()) {
      (void)co_await link.exchange(requests.release(challenge, relay, key), deadline);
      result = RelayProbeResult{RelayAnswer::Allocated, 0};
    } else if (reply.error_code() == kUnauthorised) {
      result = RelayProbeResult{RelayAnswer::Unauthorised, kUnauthorised};
    } else {
      result = RelayProbeResult{RelayAnswer::Refused, reply.error_code()};
    }
  }
  OPENSSL_cleanse(key.data(), key.size());
  co_return result;
}

}  // namespace quorvel
