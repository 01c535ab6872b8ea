// Lines typed by the operator: the call's prompt reads the path of the file received from the
// other machine. An interface so tests can type their own lines.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace quorvel {

class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line without its line feed (a carriage return before it stays), the rest of the
  // input when no line feed follows, "" at the end of input; or the read's own failure.
  virtual Result<std::string> read_line() = 0;
};

// Lines read one byte at a time, so nothing after the line is taken from the source (the rest of
// the input stays for whoever reads it next).
class ByteLineInput : public LineInput {
 public:
  Result<std::string> read_line() final;

 private:
  // The next byte, std::nullopt at the end of input, or the read's own failure.
  virtual Result<std::optional<char>> read_byte() = 0;
};

// The process's standard input.
LineInput& standard_input();

}  // namespace quorvel
