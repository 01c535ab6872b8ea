// Strict reading of a NyrAuthorizedIntroduction with the SAX interface of nlohmann/json: the parser
// checks the JSON syntax (and UTF-8 inside strings); the handler below checks the record's shape.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "introductions/nyr_introduction.h"

namespace quorvel {

namespace {

// Hands the parser one byte at a time and mirrors how far it has read, so that problems found by
// the handler (types, duplicates, missing members) can be placed at a line and column too.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* position, const char** mirror)
      : position_(position), mirror_(mirror) {}

  reference operator*() const { return *position_; }
  TrackingIterator& operator++() {
    ++position_;
    if (mirror_ != nullptr) *mirror_ = position_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_;
  const char** mirror_;
};

// Length of the JSON number at the start of `text` as the parser reads it (the longest prefix
// that follows the number grammar), or 0 when no complete number starts there.
std::size_t json_number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  const auto digits = [&] {
    const std::size_t from = i;
    while (digit(i)) ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digit(i)) return 0;
  if (text[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i;
}

// A number outside the range of a double, which the parser refuses as a whole-document error.
struct HugeNumber {
  std::size_t offset;
  std::string_view token;
};

// The parser stops the whole read at a number beyond the range of a double, even where the
// record skips the value (an unknown member). Such numbers are found here, outside strings, and
// replaced by a "0" padded with spaces to the same length, so positions stay the same; the
// handler takes the original token from `numbers` wherever it looks at the value.
struct NeutralisedInput {
  std::string text;  // empty when nothing was replaced
  std::vector<HugeNumber> numbers;
};

NeutralisedInput neutralise_huge_numbers(std::string_view json) {
  NeutralisedInput out;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const std::size_t length = json_number_length(json.substr(i));
    if (length == 0) continue;
    const std::string_view token = json.substr(i, length);
    double value = 0;
    const std::from_chars_result parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
      if (out.text.empty()) out.text.assign(json);
      out.text.replace(i, length, "0" + std::string(length - 1, ' '));
      out.numbers.push_back({i, token});
    }
    i += length - 1;
  }
  return out;
}

enum class MemberType { Text, Time, Introduction };

struct MemberRule {
  std::string_view name;
  MemberType type;
};

constexpr MemberRule kNyrMembers[] = {
    {"introduction", MemberType::Introduction},
    {"nyr_issuer_id", MemberType::Text},
    {"seat_entitlement_id", MemberType::Text},
    {"signature_b64", MemberType::Text},
};

constexpr MemberRule kSecureMembers[] = {
    {"schema", MemberType::Text},         {"introduction_id", MemberType::Text},
    {"from_seat_id", MemberType::Text},   {"purpose", MemberType::Text},
    {"issued_at_unix", MemberType::Time}, {"expires_at_unix", MemberType::Time},
    {"nonce", MemberType::Text},
};

// One record being read: the outer NyrAuthorizedIntroduction or its inner SecureIntroduction.
struct Frame {
  bool secure = false;      // the inner record
  bool positional = false;  // given as an array of its values
  unsigned seen = 0;        // bit per member already given
  int member = -1;          // object form: the member whose value comes next
  std::size_t count = 0;    // positional form: values read so far

  std::span<const MemberRule> members() const {
    if (secure) return kSecureMembers;
    return kNyrMembers;
  }
  std::string_view record_name() const {
    return secure ? "SecureIntroduction" : "NyrAuthorizedIntroduction";
  }
};

// A short, escaped rendering of a string value for messages.
std::string quoted_excerpt(std::string_view text) {
  constexpr std::size_t kLimit = 32;
  std::string out;
  if (text.size() <= kLimit) {
    append_json_string(out, text);
    return out;
  }
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  append_json_string(out, text.substr(0, cut));
  out.insert(out.size() - 1, "...");
  return out;
}

std::string describe_number_token(const std::string& token) {
  if (token.find_first_of(".eE") != std::string::npos) return "floating-point number " + token;
  return "integer " + token + " (out of range)";
}

class RecordHandler {
 public:
  using json = nlohmann::json;

  // `input` is the text as given; the parser reads a copy of the same length starting at `base`.
  RecordHandler(std::string_view input, const char* base, const char** cursor,
                std::span<const HugeNumber> huge)
      : input_(input), base_(base), cursor_(cursor), huge_(huge) {}

  NyrAuthorizedIntroduction record;
  std::optional<std::string> error;

  // SAX events.
  bool null() { return scalar(Found::Null, "null"); }
  bool boolean(bool value) { return scalar(Found::Boolean, value ? "boolean true" : "boolean false"); }
  bool number_integer(json::number_integer_t value) {
    // The parser reports only numbers written with a minus sign this way, "-0" included.
    const std::string text = value == 0 ? "-0" : std::to_string(value);
    return scalar(Found::Number, "negative integer " + text, number_end());
  }
  bool number_unsigned(json::number_unsigned_t value) {
    const std::size_t end = number_end();
    if (const HugeNumber* huge = huge_number_ending_at(end)) {
      return scalar(Found::Number, describe_number_token(std::string(huge->token)),
                    huge->offset + huge->token.size());
    }
    return scalar(Found::Number, "", end, value);
  }
  bool number_float(json::number_float_t, const std::string& token) {
    return scalar(Found::Number, describe_number_token(token), number_end());
  }
  bool string(std::string& value) {
    return scalar(Found::String, "", consumed(), std::nullopt, &value);
  }
  bool binary(json::binary_t&) { return scalar(Found::Other, "binary value"); }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(std::string& name) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    const auto members = frame.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name != name) continue;
      const unsigned bit = 1u << i;
      if (frame.seen & bit) return fail("duplicate member \"" + name + "\"", consumed());
      frame.seen |= bit;
      frame.member = static_cast<int>(i);
      return true;
    }
    // Unknown member: its value, whatever it is, is skipped.
    skip_next_ = true;
    return true;
  }

  // After a read the parser reported as complete: the parser also ends at a NUL byte, so a NUL
  // after the value (and whatever follows it) is trailing characters like any other.
  bool check_nothing_follows() {
    if (input_.find('\0', finished_at_) == std::string_view::npos) return true;
    return fail("trailing characters", first_after_value() + 1);
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (finished_) {
      // The record was complete: whatever the parser tripped over follows the value.
      return fail("trailing characters", first_after_value() + 1);
    }
    // nlohmann's text is "[json.exception.parse_error.N] parse error at line L, column C: what";
    // keep "what" and place it with the same line and column rules as our own problems.
    std::string_view what = ex.what();
    if (const std::size_t colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
    std::string text(what);
    // The parser takes a NUL byte outside a string for the end of the input; it is a character
    // that cannot start any token, reported as the parser reports every other such character.
    constexpr std::string_view kEndOfInput = "unexpected end of input";
    if (position >= 1 && position <= input_.size() && input_[position - 1] == '\0') {
      if (const std::size_t at = text.find(kEndOfInput); at != std::string::npos) {
        text.replace(at, kEndOfInput.size(), "invalid literal; last read: '<U+0000>'");
      }
    }
    return fail(std::move(text), position);
  }

 private:
  enum class Found { Null, Boolean, Number, String, Other };

  std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - base_); }

  // The first byte after the complete record that is not JSON white space.
  std::size_t first_after_value() const {
    std::size_t at = finished_at_;
    while (at < input_.size() && (input_[at] == ' ' || input_[at] == '\t' || input_[at] == '\n' ||
                                  input_[at] == '\r')) {
      ++at;
    }
    return at;
  }

  // The replaced huge number whose "0" ends at `end`, if any.
  const HugeNumber* huge_number_ending_at(std::size_t end) const {
    if (end == 0) return nullptr;
    const auto found = std::lower_bound(
        huge_.begin(), huge_.end(), end - 1,
        [](const HugeNumber& number, std::size_t offset) { return number.offset < offset; });
    if (found == huge_.end() || found->offset != end - 1) return nullptr;
    return &*found;
  }

  // The parser reads one byte past a number to find its end; step back over that byte.
  std::size_t number_end() const {
    std::size_t end = consumed();
    if (end > 0) {
      const char last = base_[end - 1];  // the text as parsed, where a huge number is "0"
      const bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' ||
                                  last == 'E' || last == '+' || last == '-';
      if (!part_of_number) --end;
    }
    return end;
  }

  // Records the problem with its line and column; `end` counts the bytes read up to and including
  // the one where the problem was detected.
  bool fail(std::string message, std::size_t end) {
    const std::size_t limit = std::min(end, input_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < limit; ++i) {
      if (input_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    message += " at line " + std::to_string(line) + ", column " + std::to_string(end - line_start);
    error = std::move(message);
    return false;
  }

  // Where the next value goes: the index of a member of the top frame, or -1 for the top level.
  // Fails (returns nullopt) when a positional record already holds all its values.
  std::optional<int> next_slot(std::size_t end) {
    if (frames_.empty()) return -1;
    Frame& frame = frames_.back();
    if (!frame.positional) return frame.member;
    if (frame.count >= frame.members().size()) {
      fail("trailing characters", end);
      return std::nullopt;
    }
    return static_cast<int>(frame.count++);
  }

  bool wrong_record_type(std::string_view found, const Frame* parent, std::size_t end) {
    std::string message = "invalid type";
    if (parent != nullptr) message += " for \"introduction\"";
    message += ": found ";
    message += found;
    message += ", expected ";
    message += parent != nullptr ? "a SecureIntroduction" : "a NyrAuthorizedIntroduction";
    message += " (object or array)";
    return fail(std::move(message), end);
  }

  bool scalar(Found found, std::string description, std::optional<std::size_t> end_opt = {},
              std::optional<std::uint64_t> unsigned_value = {}, std::string* text = nullptr) {
    const std::size_t end = end_opt.value_or(consumed());
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    const std::optional<int> slot = next_slot(end);
    if (!slot) return false;
    if (unsigned_value && description.empty()) {
      description = "integer " + std::to_string(*unsigned_value);
    }
    if (*slot < 0) return wrong_record_type(describe_type(found, description), nullptr, end);
    const Frame& frame = frames_.back();
    const MemberRule& member = frame.members()[static_cast<std::size_t>(*slot)];
    switch (member.type) {
      case MemberType::Introduction:
        return wrong_record_type(describe_type(found, description), &frame, end);
      case MemberType::Text:
        if (found != Found::String) {
          return fail("invalid type for \"" + std::string(member.name) + "\": found " +
                          describe_type(found, description) + ", expected a string",
                      end);
        }
        text_member(frame.secure, *slot) = std::move(*text);
        return true;
      case MemberType::Time:
        if (found != Found::Number || !unsigned_value) {
          if (found == Found::String) description = "string " + quoted_excerpt(*text);
          return fail("invalid value for \"" + std::string(member.name) + "\": found " + description +
                          ", expected an unsigned 64-bit integer",
                      end);
        }
        time_member(*slot) = *unsigned_value;
        return true;
    }
    return true;
  }

  // The JSON type, for text members and records ("found number"), with the value for strings
  // and literals left out except where it names the type.
  static std::string describe_type(Found found, const std::string& description) {
    switch (found) {
      case Found::Null: return "null";
      case Found::Boolean: return "boolean";
      case Found::Number: return "number";
      case Found::String: return "string";
      case Found::Other: return description;
    }
    return description;
  }

  bool start(bool array) {
    const std::size_t end = consumed();
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skip_depth_ = 1;
      return true;
    }
    const std::optional<int> slot = next_slot(end);
    if (!slot) return false;
    if (*slot < 0) {
      frames_.push_back(Frame{.secure = false, .positional = array});
      return true;
    }
    const Frame& parent = frames_.back();
    const MemberRule& member = parent.members()[static_cast<std::size_t>(*slot)];
    const std::string found = array ? "array" : "object";
    switch (member.type) {
      case MemberType::Introduction:
        frames_.push_back(Frame{.secure = true, .positional = array});
        return true;
      case MemberType::Text:
        return fail("invalid type for \"" + std::string(member.name) + "\": found " + found +
                        ", expected a string",
                    end);
      case MemberType::Time:
        return fail("invalid value for \"" + std::string(member.name) + "\": found " + found +
                        ", expected an unsigned 64-bit integer",
                    end);
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& frame = frames_.back();
    const auto members = frame.members();
    if (frame.positional) {
      if (frame.count < members.size()) {
        return fail("invalid length " + std::to_string(frame.count) + ", expected an array of " +
                        std::to_string(members.size()) + " values for " +
                        std::string(frame.record_name()),
                    consumed());
      }
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (!(frame.seen & (1u << i))) {
          return fail("missing member \"" + std::string(members[i].name) + "\"", consumed());
        }
      }
    }
    frames_.pop_back();
    if (frames_.empty()) {
      finished_ = true;
      finished_at_ = consumed();
    }
    return true;
  }

  std::string& text_member(bool secure, int index) {
    SecureIntroduction& inner = record.introduction;
    if (secure) {
      switch (index) {
        case 0: return inner.schema;
        case 1: return inner.introduction_id;
        case 2: return inner.from_seat_id;
        case 3: return inner.purpose;
        default: return inner.nonce;
      }
    }
    switch (index) {
      case 1: return record.nyr_issuer_id;
      case 2: return record.seat_entitlement_id;
      default: return record.signature_b64;
    }
  }

  std::uint64_t& time_member(int index) {
    return index == 4 ? record.introduction.issued_at_unix : record.introduction.expires_at_unix;
  }

  std::string_view input_;
  const char* base_;
  const char** cursor_;
  std::span<const HugeNumber> huge_;
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;  // nesting depth inside a skipped value
  bool skip_next_ = false;      // the next value belongs to an unknown member
  bool finished_ = false;       // the top-level record is complete
  std::size_t finished_at_ = 0;
};

}  // namespace

Result<NyrAuthorizedIntroduction> read_nyr_introduction(std::string_view json) {
  // The parser would skip a UTF-8 byte-order mark; it is not JSON white space, so refuse it.
  if (json.starts_with("\xEF\xBB\xBF")) {
    return fail(ErrorKind::Json, "invalid literal: byte-order mark before the value at line 1, column 1");
  }
  const NeutralisedInput neutralised = neutralise_huge_numbers(json);
  const std::string_view parsed_text = neutralised.numbers.empty() ? json : neutralised.text;
  const char* cursor = parsed_text.data();
  RecordHandler handler(json, parsed_text.data(), &cursor, neutralised.numbers);
  const TrackingIterator first(parsed_text.data(), &cursor);
  const TrackingIterator last(parsed_text.data() + parsed_text.size(), nullptr);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                       /*strict=*/true);
    if (parsed && !handler.error) parsed = handler.check_nothing_follows();
  } catch (const std::exception& ex) {
    return fail(ErrorKind::Json, ex.what());
  }
  if (!parsed || handler.error) {
    return fail(ErrorKind::Json, handler.error.value_or("invalid JSON"));
  }
  return std::move(handler.record);
}

}  // namespace quorvel
