#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

// Reads the process environment block through GetEnvironmentVariableW, so values set by the
// process itself are seen and non-ASCII values keep every character.
class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const std::wstring wide_name = win32::to_utf16(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
      if (length == 0) {
        // Zero is both "not set" and "set to the empty text"; the last error tells them apart.
        if (GetLastError() == ERROR_SUCCESS) return std::string();
        return std::nullopt;
      }
      if (length < value.size()) {
        value.resize(length);
        return win32::to_utf8(value);
      }
      // Too small: `length` is the size needed, terminating zero included.
      value.resize(length);
    }
  }
};

}  // namespace

const Environment& process_environment() {
  static const WindowsEnvironment environment;
  return environment;
}

// Windows has no broken-pipe signal: a failed write is already an error of that write.
Status prepare_standard_streams() { return {}; }

}  // namespace quorvel
