#include <windows.h>

#include <system_error>

#include "platform/line_input.h"

namespace quorvel {

namespace {

// A closed pipe, or no standard input at all, is the end of input.
class StandardInput final : public ByteLineInput {
  Result<std::optional<char>> read_byte() override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(handle, &byte, 1, &got, nullptr)) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return std::nullopt;
      return io_error(std::error_code(static_cast<int>(failure), std::system_category()),
                      "standard input");
    }
    if (got == 0) return std::nullopt;
    return byte;
  }
};

}  // namespace

LineInput& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace quorvel
