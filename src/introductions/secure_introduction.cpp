/*
 * Gives each introduction error its name and builds the record's JSON by appending to the caller's
 * string, checking no field on the way, so empty strings and zero times are written as they stand.
 */
#include "introductions/secure_introduction.h"

namespace quorvel {

std::string_view to_text(SecureIntroductionError error) {
  switch (error) {
    case SecureIntroductionError::WrongSchema: return "WrongSchema";
    case SecureIntroductionError::WrongPurpose: return "WrongPurpose";
    case SecureIntroductionError::EmptyIntroductionId: return "EmptyIntroductionId";
    case SecureIntroductionError::EmptySeatId: return "EmptySeatId";
    case SecureIntroductionError::EmptyNonce: return "EmptyNonce";
    case SecureIntroductionError::InvalidTimeWindow: return "InvalidTimeWindow";
    case SecureIntroductionError::Expired: return "Expired";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast. With no default
  // case, compilers that warn about unhandled enumerators can point at a missing one.
  return "Unknown";
}

namespace {

void append_member_name(std::string& out, std::string_view name) {
  append_json_string(out, name);
  out += ':';
}

}  // namespace

// Members are written by hand in a fixed order, so equal records give equal bytes, which a
// signature over the text depends on.
void write_compact_json(const SecureIntroduction& introduction, std::string& out) {
  out += '{';
  append_member_name(out, "schema");
  append_json_string(out, introduction.schema);
  out += ',';
  append_member_name(out, "introduction_id");
  append_json_string(out, introduction.introduction_id);
  out += ',';
  append_member_name(out, "from_seat_id");
  append_json_string(out, introduction.from_seat_id);
  out += ',';
  append_member_name(out, "purpose");
  append_json_string(out, introduction.purpose);
  out += ',';
  append_member_name(out, "issued_at_unix");
  // A bare decimal number without quotes: 1700 gives "issued_at_unix":1700.
  out += std::to_string(introduction.issued_at_unix);
  out += ',';
  append_member_name(out, "expires_at_unix");
  out += std::to_string(introduction.expires_at_unix);
  out += ',';
  append_member_name(out, "nonce");
  append_json_string(out, introduction.nonce);
  out += '}';
}

}  // namespace quorvel
