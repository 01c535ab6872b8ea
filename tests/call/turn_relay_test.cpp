// The TURN relay settings as an operator writes them: the URIs and credentials accepted, what is
// refused (with the credential kept out of every refusal), and the URI handed to the stack.
#include "call/turn_relay.h"

#include <gtest/gtest.h>

#include "support/fake_environment.h"

namespace quorvel {
namespace {

TEST(TurnRelay, AcceptedUrisGiveHostPortAndTransport) {
  struct Case {
    const char* uri;
    const char* host;
    std::uint16_t port;
    TurnRelay::Transport transport;
  } cases[] = {
      {"turn:203.0.113.2:3478", "203.0.113.2", 3478, TurnRelay::Transport::Udp},
      {"turn:relay.example.net", "relay.example.net", 3478, TurnRelay::Transport::Udp},
      {"turn:relay.example.net:443?transport=tcp", "relay.example.net", 443,
       TurnRelay::Transport::Tcp},
      {"TURN:relay-1.example.net:3478?transport=udp", "relay-1.example.net", 3478,
       TurnRelay::Transport::Udp},
      {"turn:relay:65535", "relay", 65535, TurnRelay::Transport::Udp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Result<TurnRelay> relay = parse_turn_relay(c.uri, "operator", "secret");
    ASSERT_TRUE(relay) << relay.error().message;
    EXPECT_EQ(relay->host, c.host);
    EXPECT_EQ(relay->port, c.port);
    EXPECT_EQ(relay->transport, c.transport);
  }
}

TEST(TurnRelay, MalformedSettingsAreRefusedWithoutShowingTheCredential) {
  const std::string credential = "Sup3r-Secret-Credential";
  struct Case {
    const char* name;
    std::string uri;
    std::string username;
    std::string credential;
    const char* says;  // a part of the refusal
  } cases[] = {
      {"TLS relay", "turns:relay.example.net:5349", "operator", credential, "cannot verify"},
      {"another scheme", "stun:relay.example.net", "operator", credential, "turn: URI"},
      {"a URL", "turn://relay.example.net", "operator", credential, "without \"//\""},
      {"credentials in the URI", "turn:operator:" + credential + "@relay", "operator", credential,
       "takes no user"},
      {"port 0", "turn:relay:0", "operator", credential, "port"},
      {"huge port", "turn:relay:99999999999999999999", "operator", credential, "port"},
      {"port with sign", "turn:relay:+3478", "operator", credential, "port"},
      {"empty port", "turn:relay:", "operator", credential, "port"},
      {"unknown transport", "turn:relay?transport=tls", "operator", credential, "transport"},
      {"other query", "turn:relay?ttl=3", "operator", credential, "transport"},
      {"IPv6", "turn:[2001:db8::1]:3478", "operator", credential, "IPv6"},
      {"empty host", "turn::3478", "operator", credential, "host"},
      {"host with space", "turn:relay host", "operator", credential, "host"},
      {"host with NUL", std::string("turn:relay\0x", 12), "operator", credential, "host"},
      {"host with a path", "turn:relay/x", "operator", credential, "host"},
      {"label ending in a hyphen", "turn:relay-.example", "operator", credential, "host"},
      {"no username", "turn:relay", "", credential, "QUORVEL_TURN_USERNAME"},
      {"no credential", "turn:relay", "operator", "", "QUORVEL_TURN_CREDENTIAL"},
      {"control byte in the credential", "turn:relay", "operator", credential + "\n",
       "control character"},
      {"NUL in the username", "turn:relay", std::string("op\0r", 4), credential,
       "control character"},
      {"credential too long", "turn:relay", "operator", std::string(513, 'x'), "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<TurnRelay> relay = parse_turn_relay(c.uri, c.username, c.credential);
    ASSERT_FALSE(relay);
    EXPECT_EQ(relay.error().kind, ErrorKind::Other);
    EXPECT_TRUE(relay.error().message.starts_with("TURN_SETTING_INVALID:"))
        << relay.error().message;
    EXPECT_NE(relay.error().message.find(c.says), std::string::npos) << relay.error().message;
    EXPECT_EQ(relay.error().message.find(credential), std::string::npos) << relay.error().message;
  }
}

TEST(TurnRelay, TheEnvironmentsSettings) {
  using Env = testing::FakeEnvironment;
  // Nothing set, or the server set empty: no relay.
  for (const Env& environment : {Env{}, Env{{"QUORVEL_TURN_SERVER", ""}}}) {
    const Result<std::optional<TurnRelay>> relay = turn_relay_setting(environment);
    ASSERT_TRUE(relay);
    EXPECT_FALSE(relay->has_value());
  }
  const Env complete{{"QUORVEL_TURN_SERVER", "turn:203.0.113.2:3478?transport=tcp"},
                     {"QUORVEL_TURN_USERNAME", "operator"},
                     {"QUORVEL_TURN_CREDENTIAL", "lab secret"}};
  const Result<std::optional<TurnRelay>> relay = turn_relay_setting(complete);
  ASSERT_TRUE(relay && relay->has_value());
  EXPECT_EQ((*relay)->credential, "lab secret");
  // Credentials without a server are a mistake, not an unused setting.
  const Result<std::optional<TurnRelay>> orphan =
      turn_relay_setting(Env{{"QUORVEL_TURN_CREDENTIAL", "lab secret"}});
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().message.find("without QUORVEL_TURN_SERVER"), std::string::npos);
}

TEST(TurnRelay, TheStacksUriEncodesTheCredentials) {
  struct Case {
    const char* uri;
    const char* username;
    const char* credential;
    const char* stack_uri;
  } cases[] = {
      {"turn:203.0.113.2:3478", "operator", "lab-relay-secret",
       "turn://operator:lab-relay-secret@203.0.113.2:3478?transport=udp"},
      {"turn:relay:443?transport=tcp", "op@site", "p:ss/w%rd?#",
       "turn://op%40site:p%3Ass%2Fw%25rd%3F%23@relay:443?transport=tcp"},
      {"turn:relay", "\xC3\xA9", "a b", "turn://%C3%A9:a%20b@relay:3478?transport=udp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack_uri);
    const Result<TurnRelay> relay = parse_turn_relay(c.uri, c.username, c.credential);
    ASSERT_TRUE(relay) << relay.error().message;
    EXPECT_EQ(stack_turn_uri(*relay), c.stack_uri);
  }
}

}  // namespace
}  // namespace quorvel
