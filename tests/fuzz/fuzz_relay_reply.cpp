// Fuzzes the relay probe's reading of a TURN relay's reply, which arrives from the network: the
// input, given the transaction id of the probe's first allocation so that it reads as its answer,
// is taken as the relay's reply; whatever it says, the probe's next allocation (answering a
// challenge with its realm and nonce) and the allocation's release are built from it, as the
// probe does. What the probe would send must be whole STUN messages without the credential in
// the clear.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "call/relay_messages.h"
#include "fuzz_support.h"

namespace {

using quorvel::StunBytes;

bool carries(const StunBytes& message, const std::string& text) {
  return std::search(message.begin(), message.end(), text.begin(), text.end()) != message.end();
}

void check_sent(const StunBytes& message, const quorvel::TurnRelay& relay, const char* what) {
  if (message.empty()) return;  // not built: the probe sends nothing
  quorvel::fuzz::check(quorvel::whole_message(message).has_value(), what,
                       "is not one whole STUN message");
  quorvel::fuzz::check(!carries(message, relay.credential), what, "carries the credential");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  TurnRelay relay;
  relay.host = "203.0.113.2";
  relay.username = "operator-7";
  relay.credential = "Kq9-credential-never-shown";

  RelayRequests requests;
  const StunBytes first = requests.allocate(nullptr, relay, {});
  fuzz::check(first.size() >= kStunHeaderSize, "the first allocation is built");

  StunBytes received(data, data + size);
  if (received.size() >= kStunHeaderSize) {
    std::copy(first.begin() + 4, first.begin() + kStunHeaderSize, received.begin() + 4);
  }
  fuzz::check(received.size() < kStunHeaderSize || answers(received, first),
              "a reply with the request's transaction id answers it");
  std::optional<StunBytes> whole = whole_message(received);
  if (!whole) return 0;

  RelayReply reply(std::move(*whole));
  const int error_code = reply.error_code();
  fuzz::check(!reply.success() || error_code == 0, "a success carries no error code");
  const StunBytes key = long_term_key(relay, reply.attribute(STUN_ATTRIBUTE_REALM));
  check_sent(requests.allocate(&reply, relay, key), relay, "the next allocation");
  check_sent(requests.release(reply, relay, key), relay, "the release");
  return 0;
}
