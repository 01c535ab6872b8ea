// Helpers of the fuzz targets: the check that ends a run on a wrong answer (libFuzzer reports
// the abort as a crash and keeps the input; the replay test fails), and a reader that takes
// typed values from the front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::fuzz {

// Two paths to one answer disagreed, or an answer broke a rule it must keep.
[[noreturn]] inline void mismatch(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) mismatch(what, detail);
}

// Takes values from the front of the input; past its end every value is zero or empty.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }
  std::uint16_t u16() {
    const std::uint16_t high = byte();
    return static_cast<std::uint16_t>(high << 8 | byte());
  }
  std::span<const std::uint8_t> take(std::size_t count) {
    const std::size_t taken = count < bytes_.size() ? count : bytes_.size();
    const std::span<const std::uint8_t> part = bytes_.first(taken);
    bytes_ = bytes_.subspan(taken);
    return part;
  }
  std::span<const std::uint8_t> rest() { return take(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Facts of the JSON grammar (RFC 8259) that every text a JSON reader accepts keeps: outside
// strings only the four white-space bytes may stand between tokens, and inside strings no byte
// below 0x20 may appear raw, so no byte below 0x20 but tab, line feed and carriage return occurs
// anywhere; and the first byte after leading white space starts a value.
inline void check_json_text_accepted(std::string_view text, std::string_view value_starts,
                                     std::string_view who) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      mismatch(who, "accepted a text holding the control byte " + std::to_string(byte));
    }
  }
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  check(first != std::string_view::npos && value_starts.find(text[first]) != std::string_view::npos,
        who, "accepted a text whose first byte after white space starts no JSON value");
}

}  // namespace quorvel::fuzz
