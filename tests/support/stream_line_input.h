// Lines typed by a test: the operator's input read from a string stream.
#pragma once

#include <istream>
#include <string>

#include "platform/line_input.h"

namespace quorvel::testing {

class StreamLineInput final : public LineInput {
 public:
  explicit StreamLineInput(std::istream& stream) : stream_(stream) {}
  Result<std::string> read_line() override {
    std::string line;
    std::getline(stream_, line);
    return line;
  }

 private:
  std::istream& stream_;
};

}  // namespace quorvel::testing
