#include "common/error.h"

#include <cstdio>

#include "common/text.h"

namespace quorvel {

std::unexpected<Error> io_error(const std::error_code& code, std::string_view context) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  text += code.message();
  return std::unexpected(Error{ErrorKind::Io, std::move(text), code});
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "Other";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Http: return "Http";
    case ErrorKind::WebRtc: return "WebRtc";
    case ErrorKind::Camera: return "Camera";
    case ErrorKind::Platform: return "Platform";
    case ErrorKind::Clock: return "Clock";
    case ErrorKind::Base64: return "Base64";
    case ErrorKind::Opus: return "Opus";
    case ErrorKind::Join: return "Join";
  }
  return "Unknown";
}

namespace {

// Printable: not a control character (C0, DEL, C1) and not a line or paragraph separator.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return true;
}

}  // namespace

std::string quote_message(std::string_view message) {
  std::string out = "\"";
  for (const DecodedChar& d : decode_utf8_lossy(message)) {
    switch (d.code_point) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (is_printable(d.code_point)) {
      append_utf8(out, d.code_point);
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(d.code_point));
      out += buffer;
    }
  }
  out += '"';
  return out;
}

std::string render_diagnostic(const Error& error) {
  std::string out(error_kind_name(error.kind));
  if (error.kind == ErrorKind::Io && error.code) {
    out += "(os error " + std::to_string(error.code.value()) + ", ";
  } else {
    out += "(";
  }
  out += quote_message(error.message);
  out += ")";
  return out;
}

}  // namespace quorvel
