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

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The format characters (General_Category Cf, Unicode 15): invisible, and some of them reorder or
// hide the text around them, so a message holding them could show the operator something else.
constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t c) {
  for (const CodePointRange& range : kFormatCharacters) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Printable: not a control character (C0, DEL, C1), not a line or paragraph separator and not a
// format character.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x2028 || c == 0x2029) return false;
  return !is_format_character(c);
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
