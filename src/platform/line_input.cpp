/*
 * Gathers single bytes into a line up to a line feed or end of input; an error drops the partial
 * line.
 */
#include "platform/line_input.h"

namespace quorvel {

Result<std::string> ByteLineInput::read_line() {
  std::string line;
  for (;;) {
    Result<std::optional<char>> byte = read_byte();
    if (!byte) return std::unexpected(std::move(byte.error()));
    if (!*byte || **byte == '\n') return line;
    line.push_back(**byte);
  }
}

}  // namespace quorvel
