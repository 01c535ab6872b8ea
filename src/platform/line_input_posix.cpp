/*
 * Feeds the line reader from the standard input descriptor, one byte per read call, through one
 * instance shared by the process.
 */
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/line_input.h"

namespace quorvel {

namespace {

class StandardInput final : public ByteLineInput {
  Result<std::optional<char>> read_byte() override {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      // A signal that interrupts the read before a byte arrives is not a failure, so the read is
      // repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        return io_error(std::error_code(errno, std::generic_category()), "standard input");
      }
      if (got == 0) return std::nullopt;
      return byte;
    }
  }
};

}  // namespace

LineInput& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace quorvel
