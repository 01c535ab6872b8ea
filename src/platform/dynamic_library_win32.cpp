#include <windows.h>

#include <vector>

#include "platform/dynamic_library.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

// The loader's reason: the Windows error code and the system's text for it.
std::unexpected<Error> loader_error(DWORD code) {
  return fail(ErrorKind::Platform,
              "Windows error " + std::to_string(code) + ": " + win32::system_error_text(code));
}

}  // namespace

Result<std::filesystem::path> program_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return loader_error(GetLastError());
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<DynamicLibrary> open_dynamic_library(const std::filesystem::path& path) {
  // A full path with LOAD_WITH_ALTERED_SEARCH_PATH: the library's own dependencies are looked
  // for beside it, never in the current folder first.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return loader_error(GetLastError());
  return DynamicLibrary{module};
}

Result<const void*> find_dynamic_symbol(DynamicLibrary library, const std::string& name) {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(library.handle), name.c_str());
  if (address == nullptr)
    return loader_error(GetLastError());
  return reinterpret_cast<const void*>(address);
}

}  // namespace quorvel
