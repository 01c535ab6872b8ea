// SecureIntroduction, the authority's statement that introduces one seat, its compact JSON
// writing (the signing payload's inner object) and the error enumeration of its checks.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"  // append_json_string, which the records' writing uses

namespace quorvel {

struct SecureIntroduction {
  std::string schema;
  std::string introduction_id;
  std::string from_seat_id;
  std::string purpose;
  std::uint64_t issued_at_unix = 0;
  std::uint64_t expires_at_unix = 0;
  std::string nonce;

  bool operator==(const SecureIntroduction&) const = default;
};

enum class SecureIntroductionError {
  WrongSchema,
  WrongPurpose,
  EmptyIntroductionId,
  EmptySeatId,
  EmptyNonce,
  InvalidTimeWindow,
  Expired,
};

// The variant name, e.g. "WrongSchema".
std::string_view to_text(SecureIntroductionError error);


// Appends the record as compact JSON, its seven members in declaration order, no white space.
void write_compact_json(const SecureIntroduction& introduction, std::string& out);

}  // namespace quorvel
