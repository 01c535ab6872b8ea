// The relay probe against a model relay on loopback UDP that checks long-term credentials as RFC
// 8489 (section 9.2) and RFC 8656 describe them, written from the RFCs: an Allocate without
// credentials gets 401 with a realm and a nonce; one whose MESSAGE-INTEGRITY is the HMAC-SHA1 of
// the message keyed with MD5("username:realm:password") gets its allocation; a Refresh with
// LIFETIME 0 frees it.
#include "call/relay_probe.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Message types are the method ORed with the class bits, so an Allocate error is 0x0003 | 0x0110 =
// 0x0113 and an Allocate success is 0x0103. The later constants are attribute types.
constexpr std::uint16_t kAllocate = 0x0003;
constexpr std::uint16_t kRefresh = 0x0004;
constexpr std::uint16_t kSuccess = 0x0100;
constexpr std::uint16_t kError = 0x0110;
constexpr std::uint16_t kUsername = 0x0006;
constexpr std::uint16_t kIntegrity = 0x0008;
constexpr std::uint16_t kErrorCode = 0x0009;
constexpr std::uint16_t kLifetime = 0x000D;
constexpr std::uint16_t kRealm = 0x0014;
constexpr std::uint16_t kNonce = 0x0015;
const std::string kRealmText = "model.relay";
const std::string kNonceText = "f00dfeed";
const std::string kUser = "operator";
const std::string kSecret = "the-right-secret";

// STUN fields are big-endian: bytes 0x01 0x13 read as 0x0113. Both at and at + 1 must lie inside
// the buffer.
std::uint16_t word(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

struct Request {
  std::uint16_t type = 0;
  std::map<std::uint16_t, Bytes> attributes;
  // Zero can stand for absence because attributes begin after the 20-byte header, so a real offset
  // is at least 20.
  std::size_t integrity_at = 0;  // where MESSAGE-INTEGRITY's attribute header starts (0: none)
};

// Walks the type-length-value list behind the header. The raw bytes are still needed afterwards,
// because the HMAC is computed over them and not over the parsed map. If a type repeats, the last
// value stays in the map.
Request read_request(const Bytes& bytes) {
  Request request;
  request.type = word(bytes, 0);
  for (std::size_t at = 20; at + 4 <= bytes.size();) {
    const std::uint16_t type = word(bytes, at);
    const std::size_t length = word(bytes, at + 2);
    if (type == kIntegrity) request.integrity_at = at;
    request.attributes[type] = Bytes(bytes.begin() + at + 4, bytes.begin() + at + 4 + length);
    // The length field leaves out the padding, so the step rounds it up to a multiple of four: a
    // 5-byte value occupies 8 bytes and the walk advances by 12.
    at += 4 + (length + 3) / 4 * 4;
  }
  return request;
}

// RFC 8489 section 14.5: the HMAC covers the message up to the attribute, its length field
// counting up to the end of MESSAGE-INTEGRITY.
bool integrity_holds(const Bytes& bytes, const Request& request, const std::string& secret) {
  // This is the path of the probe's first Allocate, which has no credentials yet and must be
  // answered with 401.
  if (request.integrity_at == 0) return false;
  const std::string text = kUser + ":" + kRealmText + ":" + secret;
  unsigned char key[EVP_MAX_MD_SIZE];
  unsigned int key_length = 0;
  // The key is the 16-byte digest itself, not its hex text. It uses the realm the relay hands out,
  // so the HMAC matches only if the client took the realm over from the 401.
  EVP_Digest(text.data(), text.size(), key, &key_length, EVP_md5(), nullptr);
  Bytes covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(request.integrity_at));
  // The attribute takes 24 bytes, 4 of header and 20 of SHA-1, and the length field leaves out the
  // 20-byte message header. With the attribute at offset 100 the field becomes 104. It is set in a
  // copy, since attributes after MESSAGE-INTEGRITY make the received length larger.
  const std::size_t counted = request.integrity_at + 24 - 20;
  covered[2] = static_cast<std::uint8_t>(counted >> 8);
  covered[3] = static_cast<std::uint8_t>(counted);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  HMAC(EVP_sha1(), key, static_cast<int>(key_length), covered.data(), covered.size(), mac,
       &mac_length);
  // The lookup cannot throw here: read_request stores the attribute whenever it sets a non-zero
  // integrity_at.
  return Bytes(mac, mac + mac_length) == request.attributes.at(kIntegrity);
}

// Expects a message that already has its 20-byte header. The attribute's own length stays unpadded
// while the message length counts the padding: "model.relay" is written with length 11, gets one
// zero byte and adds 16 bytes in all.
void append(Bytes& message, std::uint16_t type, const Bytes& value) {
  message.insert(
      message.end(),
      {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
       static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
  message.insert(message.end(), value.begin(), value.end());
  while (message.size() % 4 != 0) message.push_back(0);
  const std::size_t length = message.size() - 20;
  message[2] = static_cast<std::uint8_t>(length >> 8);
  message[3] = static_cast<std::uint8_t>(length);
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Copying the request's header carries over the magic cookie and transaction ID, by which a STUN
// client matches a reply to its request. The length starts at zero and append keeps it current.
Bytes reply_to(const Bytes& request, std::uint16_t type) {
  Bytes reply(request.begin(), request.begin() + 20);
  reply[0] = static_cast<std::uint8_t>(type >> 8);
  reply[1] = static_cast<std::uint8_t>(type);
  reply[2] = reply[3] = 0;
  return reply;
}

Bytes error_reply(const Bytes& request, std::uint16_t method, int code) {
  Bytes reply = reply_to(request, static_cast<std::uint16_t>(method | kError));
  // ERROR-CODE splits the number into hundreds and remainder: 401 becomes 4 and 1, 486 becomes 4
  // and 86. The two letters are the reason phrase.
  append(reply, kErrorCode,
         {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100), 'n',
          'o'});
  append(reply, kRealm, text_bytes(kRealmText));
  append(reply, kNonce, text_bytes(kNonceText));
  return reply;
}

enum class RelayKind { ChecksCredentials, RefusesAll, Silent };

struct ModelRelay {
  RelayKind kind;
  std::string secret;
  std::vector<Bytes> received;
  std::vector<Request> requests;
  bool freed = false;

  std::optional<Bytes> answer(const Bytes& bytes) {
    // Recording comes before the decision on the reply, so a silent relay also leaves requests for
    // the test to inspect.
    received.push_back(bytes);
    Request request = read_request(bytes);
    requests.push_back(request);
    if (kind == RelayKind::Silent) return std::nullopt;
    // The mask clears the two class bits, 0x0100 and 0x0010, and leaves the method, to which a
    // reply's own class can then be added.
    const auto method = static_cast<std::uint16_t>(request.type & 0x3EEF);
    if (kind == RelayKind::RefusesAll) return error_reply(bytes, method, 486);
    // A missing USERNAME reads as an empty value through operator[] and is refused like a wrong
    // one.
    if (!integrity_holds(bytes, request, secret) ||
        request.attributes[kUsername] != text_bytes(kUser)) {
      return error_reply(bytes, method, 401);
    }
    if (method == kRefresh) {
      // Only four zero bytes count as freeing. A Refresh with another lifetime, or with none, sets
      // the flag back to false.
      freed = request.attributes[kLifetime] == Bytes{0, 0, 0, 0};
    }
    Bytes reply = reply_to(bytes, static_cast<std::uint16_t>(method | kSuccess));
    // The lifetime is 2 * 256 + 88 = 600 seconds.
    append(reply, kLifetime, {0, 0, 2, 88});
    return reply;
  }
};

// Loops without an end of its own, so whoever runs the context has to stop it. Socket and relay
// are held by reference and must outlive the last resumption.
asio::awaitable<void> serve(asio::ip::udp::socket& socket, ModelRelay& relay) {
  Bytes buffer(2048);
  for (;;) {
    asio::ip::udp::endpoint from;
    const std::size_t size =
        co_await socket.async_receive_from(asio::buffer(buffer), from, asio::use_awaitable);
    // The buffer is reused for each datagram, so just the received bytes are copied out. Without a
    // reply the loop goes straight back to receiving.
    if (std::optional<Bytes> reply = relay.answer(Bytes(buffer.begin(), buffer.begin() + size))) {
      co_await socket.async_send_to(asio::buffer(*reply), from, asio::use_awaitable);
    }
  }
}

struct Case {
  const char* name;
  RelayKind kind;
  std::string configured_secret;
  RelayAnswer answer;
  int error_code;
  bool freed;
};

TEST(RelayProbeTest, TheRelaysAnswerToTheConfiguredCredentials) {
  const std::vector<Case> table = {
      {"right credential: allocated, then freed", RelayKind::ChecksCredentials, kSecret,
       RelayAnswer::Allocated, 0, true},
      {"wrong credential: 401", RelayKind::ChecksCredentials, "a-wrong-secret",
       RelayAnswer::Unauthorised, 401, false},
      {"another refusal", RelayKind::RefusesAll, kSecret, RelayAnswer::Refused, 486, false},
      {"no answer", RelayKind::Silent, kSecret, RelayAnswer::NoAnswer, 0, false},
  };
  for (const Case& entry : table) {
    SCOPED_TRACE(entry.name);
    asio::io_context context;
    // Port 0 lets the system pick a free port, which the probe's configuration reads back below.
    // The socket is bound before the probe starts, so its first datagram has somewhere to arrive.
    asio::ip::udp::socket socket(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    // The relay expects kSecret in each case; only the probe's configured secret varies.
    ModelRelay relay{entry.kind, kSecret, {}, {}, false};
    asio::co_spawn(context, serve(socket, relay), asio::detached);
    TurnRelay configured{"127.0.0.1", socket.local_endpoint().port(), TurnRelay::Transport::Udp,
                         kUser, entry.configured_secret};
    std::optional<RelayProbeResult> result;
    asio::co_spawn(context, probe_relay(configured, std::chrono::seconds(1)),
                   [&](std::exception_ptr failure, RelayProbeResult probed) {
                     if (!failure) result = probed;
                     // Since serve does not return, run() would keep waiting without this stop. If
                     // the probe throws, result stays empty and the assertion after run() reports
                     // it.
                     context.stop();
                   });
    context.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->answer, entry.answer);
    EXPECT_EQ(result->error_code, entry.error_code);
    EXPECT_EQ(relay.freed, entry.freed);
    ASSERT_FALSE(relay.requests.empty());
    EXPECT_EQ(relay.requests.front().type, kAllocate);
    // Searches the raw datagrams for the secret the probe was given, which in the 401 case is the
    // wrong one. The strings are built from iterators, so zero bytes do not cut the search short.
    for (const Bytes& message : relay.received) {
      const std::string text(message.begin(), message.end());
      EXPECT_EQ(text.find(entry.configured_secret), std::string::npos) << "sent in clear";
    }
  }
}

// The exact comparison also proves that neither user name nor secret appears in the text.
TEST(RelayProbeTest, NamesTheRelayWithoutItsCredentials) {
  const TurnRelay relay{"relay.example.net", 3478, TurnRelay::Transport::Tcp, kUser, kSecret};
  EXPECT_EQ(relay_name(relay), "relay.example.net:3478 over tcp");
}

}  // namespace
}  // namespace quorvel
