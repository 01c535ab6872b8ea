#include <windows.h>

#include <iterator>
#include <string>
#include <system_error>

#include "platform/line_input.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

constexpr wchar_t kEndOfInputMark = 0x1A;  // Ctrl+Z, then Enter: the console's end of input

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Standard input as UTF-8 bytes. A pipe or file gives its bytes as they are. A console gives
// what the operator typed as UTF-16 (ReadConsoleW): the bytes of ReadFile would be in the
// console's code page, and a path with letters outside it could not be typed at all.
class StandardInput final : public ByteLineInput {
  Result<std::optional<char>> read_byte() override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
    if (is_console(handle)) return read_console_byte(handle);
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

  // The console hands out a typed line at once (with its CR LF); its UTF-8 is kept and given out
  // byte by byte, so the line reader above reads the same bytes from a console as from a pipe.
  Result<std::optional<char>> read_console_byte(HANDLE handle) {
    while (next_ == typed_.size()) {
      if (ended_) return std::nullopt;
      wchar_t units[1024];
      DWORD got = 0;
      if (!ReadConsoleW(handle, units, static_cast<DWORD>(std::size(units)), &got, nullptr)) {
        return win32::io_error_from_code(GetLastError(), "standard input");
      }
      if (got == 0 || (held_surrogate_.empty() && units[0] == kEndOfInputMark)) {
        ended_ = true;
        return std::nullopt;
      }
      std::wstring text = held_surrogate_ + std::wstring(units, got);
      held_surrogate_.clear();
      // A character cut between two reads is converted once its second half arrives.
      if (is_high_surrogate(text.back())) {
        held_surrogate_ = text.back();
        text.pop_back();
      }
      typed_ = win32::to_utf8(text);
      next_ = 0;
    }
    return typed_[next_++];
  }

  std::string typed_;
  std::size_t next_ = 0;
  std::wstring held_surrogate_;
  bool ended_ = false;
};

}  // namespace

LineInput& standard_input() {
  static StandardInput input;
  return input;
}

}  // namespace quorvel
