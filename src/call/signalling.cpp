#include "call/signalling.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace quorvel {

namespace {

bool is_type_word(std::string_view word) {
  return word == "offer" || word == "pranswer" || word == "answer" || word == "rollback";
}

}  // namespace

std::string signalling_file_text(const SessionDescription& description) {
  std::string text = "{\n  \"type\": ";
  append_json_string(text, description.type);
  text += ",\n  \"sdp\": ";
  append_json_string(text, description.sdp);
  text += "\n}";
  return text;
}

Result<SessionDescription> parse_signalling_file(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return fail(ErrorKind::Json, error.what());
  }
  if (!document.is_object()) {
    return fail(ErrorKind::Json, "a session description must be a JSON object");
  }
  SessionDescription description;
  for (const auto& [member, target] :
       {std::pair{"type", &description.type}, std::pair{"sdp", &description.sdp}}) {
    const auto found = document.find(member);
    if (found == document.end()) {
      return fail(ErrorKind::Json, std::string("missing member \"") + member + "\"");
    }
    if (!found->is_string()) {
      return fail(ErrorKind::Json, std::string("member \"") + member + "\" must be a string");
    }
    *target = found->get<std::string>();
  }
  if (!is_type_word(description.type)) {
    return fail(ErrorKind::Json, "unknown session description type \"" + description.type +
                                     "\", expected offer, pranswer, answer or rollback");
  }
  return description;
}

}  // namespace quorvel
