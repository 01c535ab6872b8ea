/*
 * Decodes, repairs, trims, compares and escapes text held as raw bytes. One strict decoder of a
 * single UTF-8 sequence sits beneath the validity check, the lossy decoding and the white-space
 * trimming, so they agree on what counts as a character. Callers of that decoder pass a non-empty
 * view and then drop the bytes it reports, which guarantees progress. The case helpers and the
 * JSON writer work on bytes instead and pass non-ASCII bytes through, save for one special
 * character in the role word. No state is kept between calls.
 */
#include "common/text.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid, following the
// well-formed byte table of Unicode (no overlongs, no surrogates, nothing above U+10FFFF).
// When invalid, `consumed` is the length of the maximal subpart to replace with one U+FFFD.
size_t valid_sequence(std::string_view s, char32_t& cp, size_t& consumed) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  // Even a hopeless first byte consumes one byte, so a caller that replaces and skips always moves
  // forward.
  consumed = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t length;
  // These bounds apply to the second byte alone; later bytes always use 0x80 to 0xBF. The narrowed
  // cases below shut out overlongs and surrogates: E0 80 80 fails because 0x80 is under 0xA0, and
  // ED A0 80, which would be U+D800, fails because 0xA0 is over 0x9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // Input that ends mid-character is invalid, but `consumed` already covers the good bytes: E2
    // 82 at the end gives 2, hence one U+FFFD rather than two.
    if (i >= s.size()) return 0;
    const unsigned char b = byte(i);
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    if (b < low || b > high) return 0;
    cp = (cp << 6) | (b & 0x3F);
    consumed = i + 1;
  }
  return length;
}

}  // namespace

std::vector<DecodedChar> decode_utf8_lossy(std::string_view bytes) {
  std::vector<DecodedChar> out;
  // Each character uses at least one byte, so this capacity is never exceeded.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp = 0;
    size_t consumed = 0;
    const size_t length = valid_sequence(bytes, cp, consumed);
    if (length == 0) {
      out.push_back({kReplacement});
      bytes.remove_prefix(consumed);
    } else {
      out.push_back({cp});
      bytes.remove_prefix(length);
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // U+FFFD takes three bytes, so replacing single bad bytes can make the result longer than the
  // input; the string then grows by itself.
  out.reserve(bytes.size() + 8);
  for (const DecodedChar& d : decode_utf8_lossy(bytes)) append_utf8(out, d.code_point);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp = 0;
    size_t consumed = 0;
    const size_t length = valid_sequence(bytes, cp, consumed);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// The value is not checked, so callers must pass a real code point. U+20AC takes the three-byte
// branch: 0xE0|2, 0x80|2 and 0x80|0x2C give E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Byte length of the white-space character at the start (forward) of `s`, or 0.
size_t leading_space_length(std::string_view s) {
  char32_t cp = 0;
  size_t consumed = 0;
  const size_t length = valid_sequence(s, cp, consumed);
  return length != 0 && is_unicode_white_space(cp) ? length : 0;
}

// Byte length of the white-space character at the end of `s`, or 0.
size_t trailing_space_length(std::string_view s) {
  // Three bytes are enough because the highest white-space character, U+3000, encodes as E3 80 80.
  // Its one- and two-byte tails start with a continuation byte and fail; the three-byte tail
  // matches. Requiring the whole tail to be one sequence keeps a stray byte after a space from
  // being trimmed.
  for (size_t length = 1; length <= 3 && length <= s.size(); ++length) {
    const std::string_view tail = s.substr(s.size() - length);
    char32_t cp = 0;
    size_t consumed = 0;
    if (valid_sequence(tail, cp, consumed) == length) {
      return is_unicode_white_space(cp) ? length : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const size_t n = leading_space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const size_t n = trailing_space_length(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The sizes must be compared first: this form of std::equal takes no end for `b` and would read
  // past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string lowercase_role_word(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A lower-cases to "k"
  while (!text.empty()) {
    // The sign is matched as a whole three-byte sequence, before the byte-wise step below would
    // copy its bytes unchanged.
    if (text.starts_with(kKelvinSign)) {
      out += 'k';
      text.remove_prefix(kKelvinSign.size());
      continue;
    }
    const char c = text.front();
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    text.remove_prefix(1);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative; the unsigned copy keeps them from
    // passing the control test below.
    const auto byte = static_cast<unsigned char>(c);
    // Each `continue` moves on to the next character of the loop, so an escaped character is not
    // also appended by the code after the switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      // The solidus, DEL and every byte of a multi-byte character go out as they are.
      out += c;
    }
  }
  out += '"';
}

}  // namespace quorvel
