#include "call/signalling.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// JSON string escaping: quote, backslash and the control characters; nothing else.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

bool is_type_word(std::string_view word) {
  return word == "offer" || word == "pranswer" || word == "answer" || word == "rollback";
}

}  // namespace

std::string signalling_file_text(const SessionDescription& description) {
  return "{\n  \"type\": " + json_string(description.type) +
         ",\n  \"sdp\": " + json_string(description.sdp) + "\n}";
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
