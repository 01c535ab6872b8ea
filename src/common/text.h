// Text helpers shared by the console: UTF-8 decoding with U+FFFD replacement, Unicode White_Space
// trimming and blankness, and the lower-casing of the role word. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct DecodedChar {
  char32_t code_point;  // U+FFFD where the input held an invalid sequence
};

// Decodes UTF-8, replacing every maximal invalid subsequence with U+FFFD.
std::vector<DecodedChar> decode_utf8_lossy(std::string_view bytes);

// The same text re-encoded: valid UTF-8 with invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// The Unicode White_Space property (25 code points).
bool is_unicode_white_space(char32_t c);

// Removes Unicode White_Space from both ends; the bytes in between are returned unchanged.
std::string_view trim_unicode_white_space(std::string_view text);

// Empty, or made only of Unicode White_Space characters.
bool is_blank(std::string_view text);

// The full Unicode lower-case mapping, as far as it can yield a role word: ASCII letters and the
// KELVIN SIGN (the only non-ASCII character whose lower case is ASCII). Every other character is
// kept as it is, which cannot change whether the result equals an ASCII role word.
std::string lowercase_role_word(std::string_view text);

// Equal when the ASCII letters are taken without their case; every other byte must match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other controls
// as \u00xx in lower case, everything else (solidus, DEL, non-ASCII) as its own bytes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quorvel
