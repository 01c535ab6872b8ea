// The signalling files that the operator copies between the two machines: one session
// description as a JSON object {"type", "sdp"}, written in a fixed two-space layout and read in
// any JSON layout. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

inline constexpr char kOfferFileName[] = "t6v-offer.json";
inline constexpr char kAnswerFileName[] = "t6v-answer.json";

// A session description: its type word ("offer", "pranswer", "answer", "rollback") and SDP text.
struct SessionDescription {
  std::string type;
  std::string sdp;
  bool operator==(const SessionDescription&) const = default;
};

// "{", the two members on their own lines indented by two spaces, "}" with no line feed after it.
std::string signalling_file_text(const SessionDescription& description);

// A JSON object with string members "type" (one of the four type words) and "sdp"; anything else
// is a Json error naming the problem.
Result<SessionDescription> parse_signalling_file(std::string_view text);

}  // namespace quorvel
