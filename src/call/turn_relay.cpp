#include "call/turn_relay.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace quorvel {

namespace {

constexpr std::size_t kLongestCredential = 512;
constexpr std::size_t kLongestHost = 253;

std::unexpected<Error> invalid(std::string why) {
  return message_error("TURN_SETTING_INVALID:" + std::move(why));
}

// A DNS name (letters, digits and hyphens in dot-separated labels of at most 63 characters) or
// an IPv4 address, which has the same form.
bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > kLongestHost) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const auto c = static_cast<unsigned char>(host[i]);
    if (!std::isalnum(c) && c != '-') return false;
    ++label;
  }
  return true;
}

std::optional<std::uint16_t> port_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Status check_credential(std::string_view value, const char* name) {
  if (value.empty()) return invalid(std::string(name) + " is not set");
  if (value.size() > kLongestCredential) {
    return invalid(std::string(name) + " is longer than " + std::to_string(kLongestCredential) +
                   " bytes");
  }
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) return invalid(std::string(name) + " contains a control character");
  return {};
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

Result<TurnRelay> parse_turn_relay(std::string_view uri, std::string_view username,
                                   std::string_view credential) {
  if (starts_with_ignoring_ascii_case(uri, "turns:")) {
    return invalid(
        "turns: is not supported: this console cannot verify the relay's TLS certificate; use "
        "turn: with ?transport=udp or ?transport=tcp");
  }
  if (!starts_with_ignoring_ascii_case(uri, "turn:")) {
    return invalid("QUORVEL_TURN_SERVER must be a turn: URI (turn:HOST:PORT?transport=udp|tcp)");
  }
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    return invalid("QUORVEL_TURN_SERVER is written without \"//\": turn:HOST:PORT");
  }
  if (rest.find('@') != std::string_view::npos) {
    return invalid(
        "QUORVEL_TURN_SERVER takes no user or password: set QUORVEL_TURN_USERNAME and "
        "QUORVEL_TURN_CREDENTIAL");
  }
  TurnRelay relay;
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    const std::string_view parameter = rest.substr(query + 1);
    if (parameter == "transport=udp") {
      relay.transport = TurnRelay::Transport::Udp;
    } else if (parameter == "transport=tcp") {
      relay.transport = TurnRelay::Transport::Tcp;
    } else {
      return invalid(
          "the only query QUORVEL_TURN_SERVER takes is ?transport=udp or ?transport=tcp");
    }
    rest = rest.substr(0, query);
  }
  if (rest.starts_with('[')) return invalid("IPv6 addresses of the relay are not supported");
  if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    const std::optional<std::uint16_t> port = port_of(rest.substr(colon + 1));
    if (!port) return invalid("the relay's port must be a number from 1 to 65535");
    relay.port = *port;
    rest = rest.substr(0, colon);
  }
  if (!valid_host(rest)) return invalid("the relay's host is not a DNS name or an IPv4 address");
  relay.host = std::string(rest);
  if (Status checked = check_credential(username, "QUORVEL_TURN_USERNAME"); !checked) {
    return std::unexpected(checked.error());
  }
  if (Status checked = check_credential(credential, "QUORVEL_TURN_CREDENTIAL"); !checked) {
    return std::unexpected(checked.error());
  }
  relay.username = std::string(username);
  relay.credential = std::string(credential);
  return relay;
}

Result<std::optional<TurnRelay>> turn_relay_setting(const Environment& environment) {
  const std::string server = environment.get("QUORVEL_TURN_SERVER").value_or("");
  const std::string username = environment.get("QUORVEL_TURN_USERNAME").value_or("");
  const std::string credential = environment.get("QUORVEL_TURN_CREDENTIAL").value_or("");
  if (server.empty()) {
    if (!username.empty() || !credential.empty()) {
      return invalid(
          "QUORVEL_TURN_USERNAME or QUORVEL_TURN_CREDENTIAL is set without "
          "QUORVEL_TURN_SERVER");
    }
    return std::optional<TurnRelay>();
  }
  Result<TurnRelay> relay = parse_turn_relay(server, username, credential);
  if (!relay) return std::unexpected(relay.error());
  return std::optional<TurnRelay>(std::move(*relay));
}

std::string stack_turn_uri(const TurnRelay& relay) {
  std::string uri = "turn://" + percent_encoded(relay.username) + ":" +
                    percent_encoded(relay.credential) + "@" + relay.host + ":" +
                    std::to_string(relay.port);
  // Always named: without it the stack allocates over UDP and TCP both, where RFC 7065 means UDP.
  return uri + (relay.transport == TurnRelay::Transport::Tcp ? "?transport=tcp" : "?transport=udp");
}

}  // namespace quorvel
