#include <windows.h>

#include <system_error>

#include "platform/line_input.h"

namespace quorvel {

namespace {

// Reads byte by byte, so nothing after the line is taken from the handle. A closed pipe is the
// end of input.
class StandardInput final : public LineInput {
 public:
  Result<std::string> read_line() override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return line;
    for (;;) {
      char byte = 0;
      DWORD got = 0;
      if (!ReadFile(handle, &byte, 1, &got, nullptr)) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return line;
        return io_error(std::error_code(static_cast<int>(failure), std::system_category()),
                        "standard input");
      }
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
