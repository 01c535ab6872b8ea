/*
 * Finds out how a TURN relay treats the configured credentials by asking for an allocation twice
 * at most: once without credentials and, after a 401, once with a key derived from the realm in
 * that reply. An allocation that is granted is released over the same link. One deadline, fixed at
 * the start, covers name resolution, connecting and the exchanges, so a slow step leaves less time
 * for the next. The link has to be opened before an exchange, because opening it selects the
 * transport.
 */
#include "call/relay_probe.h"

#include <openssl/crypto.h>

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

#include "call/relay_messages.h"
#include "call/time_limit.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Delivers the error code as the first element of a tuple instead of throwing, so a network
// failure is an ordinary outcome here.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// UDP requests are sent again after this long without an answer (RFC 8489 starts at 500 ms).
constexpr std::chrono::milliseconds kRetransmission{500};
constexpr int kUnauthorised = 401;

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
    // Only the first IPv4 entry is tried: both paths below return from inside the loop, and a name
    // with no IPv4 address ends in false.
    for (const auto& entry : results) {
      if (!entry.endpoint().address().is_v4()) continue;
      if (!tcp_transport_) {
        asio::error_code failed;
        udp_.open(asio::ip::udp::v4(), failed);
        // Connecting a UDP socket sends nothing. It fixes the peer, so datagrams from other
        // addresses are filtered out and ICMP errors can reach this socket.
        if (!failed) udp_.connect({entry.endpoint().address(), entry.endpoint().port()}, failed);
        co_return !failed;
      }
      co_return co_await within(tcp_.async_connect(entry.endpoint(), kTuple), deadline);
    }
    co_return false;
  }

  // The relay's reply to `request`, or nothing by the deadline.
  asio::awaitable<std::optional<StunBytes>> exchange(const StunBytes& request,
                                                     Clock::time_point deadline) {
    if (request.empty()) co_return std::nullopt;
    if (tcp_transport_) co_return co_await exchange_tcp(request, deadline);
    co_return co_await exchange_udp(request, deadline);
  }

 private:
  asio::awaitable<std::optional<StunBytes>> exchange_udp(const StunBytes& request,
                                                         Clock::time_point deadline) {
    StunBytes received(kLargestStunMessage);
    while (Clock::now() < deadline) {
      auto [send_error, sent] = co_await udp_.async_send(asio::buffer(request), kTuple);
      if (send_error) co_return std::nullopt;
      // With a full 3 s left and no answer, requests leave at about 0, 0.5, 1, 1.5, 2 and 2.5 s;
      // the minimum stops the last wait at the deadline.
      const auto resend_at = std::min(deadline, Clock::now() + kRetransmission);
      // A datagram that does not answer the request is skipped while `resend_at` stays put, so
      // stray traffic neither triggers a resend nor lengthens the wait.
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
  asio::awaitable<std::optional<StunBytes>> exchange_tcp(const StunBytes& request,
                                                         Clock::time_point deadline) {
    if (!co_await within(asio::async_write(tcp_, asio::buffer(request), kTuple), deadline)) {
      co_return std::nullopt;
    }
    for (;;) {
      StunBytes message(kStunHeaderSize);
      if (!co_await within(asio::async_read(tcp_, asio::buffer(message), kTuple), deadline)) {
        co_return std::nullopt;
      }
      // The length is big-endian: bytes 01 2C mean that 300 bytes follow the header.
      const std::size_t body = (std::size_t{message[2]} << 8) | message[3];
      // Checked before the resize, so a length taken from the network cannot grow the buffer past
      // the largest message.
      if (kStunHeaderSize + body > kLargestStunMessage) co_return std::nullopt;
      message.resize(kStunHeaderSize + body);
      if (!co_await within(
              asio::async_read(tcp_, asio::buffer(message.data() + kStunHeaderSize, body), kTuple),
              deadline)) {
        co_return std::nullopt;
      }
      // A message that answers something else has been read to its end by now, so the next pass
      // starts on a header.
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
  RelayRequests requests;
  std::optional<StunBytes> first =
      co_await link.exchange(requests.allocate(nullptr, relay, {}), deadline);
  if (!first) co_return RelayProbeResult{};
  RelayReply challenge(std::move(*first));
  // A relay that needs no credentials allocates at once. The reply to the release is awaited but
  // ignored, so the result stays Allocated without it.
  if (challenge.success()) {
    (void)co_await link.exchange(requests.release(challenge, relay, {}), deadline);
    co_return RelayProbeResult{RelayAnswer::Allocated, 0};
  }
  if (challenge.error_code() != kUnauthorised) {
    co_return RelayProbeResult{RelayAnswer::Refused, challenge.error_code()};
  }
  // The realm is known only from the challenge. From here the branches fill `result` instead of
  // returning, so that they all reach the cleanse of the key.
  StunBytes key = long_term_key(relay, challenge.attribute(STUN_ATTRIBUTE_REALM));
  std::optional<StunBytes> second =
      co_await link.exchange(requests.allocate(&challenge, relay, key), deadline);
  RelayProbeResult result;
  if (second) {
    const RelayReply reply(std::move(*second));
    if (reply.success()) {
      (void)co_await link.exchange(requests.release(challenge, relay, key), deadline);
      result = RelayProbeResult{RelayAnswer::Allocated, 0};
    } else if (reply.error_code() == kUnauthorised) {
      result = RelayProbeResult{RelayAnswer::Unauthorised, kUnauthorised};
    } else {
      result = RelayProbeResult{RelayAnswer::Refused, reply.error_code()};
    }
  }
  // A plain fill of a buffer about to be destroyed may be optimised away; this call is not.
  OPENSSL_cleanse(key.data(), key.size());
  co_return result;
}

}  // namespace quorvel
