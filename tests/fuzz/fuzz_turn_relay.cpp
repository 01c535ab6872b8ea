// Fuzzes the TURN relay settings (the operator's environment): the URI and the long-term
// credentials, and the relay URI made from them for the stack. Input: a byte with the URI's
// length, a byte with the username's length, then the URI, the username and the credential.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "call/turn_relay.h"
#include "fuzz_support.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the percent-encoding of the stack's URI; nothing when a '%' is not followed by two
// upper-case hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  fuzz::InputReader input(data, size);
  const std::size_t uri_length = input.byte();
  const std::size_t username_length = input.byte();
  const std::string_view uri = fuzz::as_text(input.take(uri_length));
  const std::string_view username = fuzz::as_text(input.take(username_length));
  const std::string_view credential = fuzz::as_text(input.rest());

  const Result<TurnRelay> relay = parse_turn_relay(uri, username, credential);
  if (!relay) {
    const std::string& message = relay.error().message;
    fuzz::check(message.starts_with("TURN_SETTING_INVALID:"), "refusal without its code", message);
    // The refusal is printed, so it must not depend on the credential's text: a credential of the
    // same length with every other byte changed (control characters kept, so it is refused or
    // accepted alike) gives the same refusal. (A plain search for the credential in the message
    // would also find short credentials that happen to be words of the message.)
    std::string other(credential);
    for (char& c : other) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) c = c == 'a' ? 'b' : 'a';
    }
    const Result<TurnRelay> again = parse_turn_relay(uri, username, other);
    fuzz::check(!again && again.error().message == message,
                "the refusal depends on the credential's text", message);
    return 0;
  }
  fuzz::check(relay->port != 0 && !relay->host.empty(), "accepted a relay without host or port");
  fuzz::check(relay->username == username && relay->credential == credential,
              "the credentials changed on the way");

  // The stack's URI: "turn://" user ":" password "@" host ":" port "?transport=" udp|tcp, in which
  // only the separators are reserved characters.
  const std::string stack_uri = stack_turn_uri(*relay);
  fuzz::check(stack_uri.starts_with("turn://"), "stack URI without its scheme", stack_uri);
  const std::string_view rest = std::string_view(stack_uri).substr(7);
  const std::size_t at = rest.find('@');
  fuzz::check(at != std::string_view::npos && rest.find('@', at + 1) == std::string_view::npos,
              "stack URI without exactly one '@'", stack_uri);
  const std::string_view userinfo = rest.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  fuzz::check(colon != std::string_view::npos &&
                  userinfo.find_first_of(":/?#[]", colon + 1) == std::string_view::npos &&
                  userinfo.substr(0, colon).find_first_of("/?#[]") == std::string_view::npos,
              "reserved characters left in the stack URI's user or password", stack_uri);
  fuzz::check(percent_decoded(userinfo.substr(0, colon)) == std::string(username) &&
                  percent_decoded(userinfo.substr(colon + 1)) == std::string(credential),
              "the stack URI's user or password does not decode to the setting");
  const std::string location =
      relay->host + ":" + std::to_string(relay->port) +
      (relay->transport == TurnRelay::Transport::Tcp ? "?transport=tcp" : "?transport=udp");
  fuzz::check(rest.substr(at + 1) == location, "stack URI names another relay or transport",
              stack_uri);
  return 0;
}
