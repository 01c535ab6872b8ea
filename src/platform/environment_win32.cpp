#include <winsock2.h>
// Winsock before windows.h.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/win32_text.h"
#include "platform/windows_path.h"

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

// The C++ library's own test misses UNC and "\\?\" paths, which Windows allows for a data root
// (folder redirection, long paths); a path printed with mixed separators would confuse whoever
// copies it.
std::optional<std::filesystem::path> full_path_from_utf8(std::string_view text) {
  if (!is_windows_full_path(text)) return std::nullopt;
  return path_from_utf8(text.starts_with("\\\\?\\") ? std::string(text)
                                                    : windows_backslashes(text));
}

void hold_network_stack_for_the_process() {
  WSADATA data;
  // Without Winsock there is nothing to hold: the roles that need it report their own failure.
  WSAStartup(MAKEWORD(2, 2), &data);
}

// Windows has no broken-pipe signal: a failed write is already an error of that write. The C
// runtime's text mode would turn each LF of a status or error line into CR LF; the lines are
// written in binary mode so they end with LF alone, as on every platform.
Status prepare_standard_streams() {
  if (_get_osfhandle(_fileno(stdout)) < 0)
    return fail(ErrorKind::Io, "standard output: no such stream");
  std::fflush(stdout);
  std::fflush(stderr);
  if (_setmode(_fileno(stdout), _O_BINARY) == -1 || _setmode(_fileno(stderr), _O_BINARY) == -1)
    return fail(ErrorKind::Io, "standard output: cannot be set to binary mode");
  return {};
}

// A console shows bytes in its own code page, which would garble every non-ASCII letter of a
// seat id or a path: it is given the text as UTF-16. The stream's lock keeps a line whole among
// the lines of other threads, as fwrite does for a pipe.
std::optional<int> write_to_console(std::FILE* stream, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return std::nullopt;
  const std::wstring text = win32::to_utf16(bytes);
  _lock_file(stream);
  std::fflush(stream);
  std::size_t written = 0;
  int failure = 0;
  while (written < text.size()) {
    DWORD count = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 16384));
    if (!WriteConsoleW(handle, text.data() + written, chunk, &count, nullptr) || count == 0) {
      failure = EIO;
      break;
    }
    written += count;
  }
  _unlock_file(stream);
  return failure;
}

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::to_utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace quorvel
