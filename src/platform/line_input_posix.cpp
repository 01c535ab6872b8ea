#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/line_input.h"

namespace quorvel {

namespace {

// Reads byte by byte, so nothing after the line is taken from the descriptor.
class StandardInput final : public LineInput {
 public:
  Result<std::string> read_line() override {
    std::string line;
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        return io_error(std::error_code(errno, std::generic_category()), "standard input");
      if (got == 0 || byte == '\n') return line;
      line.push_back(byte);
    }
  }
};

}  // namespace

LineInput& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace quorvel
