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

// Windows would otherwise look in the current folder and on the PATH for a library that is not
// beside the program, so a file planted there under the name of a library the program or a module
// imports (or a system library missing from this edition of Windows) would be run.
Status restrict_library_search() {
  if (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32))
    return {};
  const DWORD code = GetLastError();
  return fail(ErrorKind::Platform, "cannot restrict the library search: Windows error " +
                                       std::to_string(code) + ": " +
                                       win32::system_error_text(code));
}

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
  // A full path; the library's own dependencies are looked for beside it, then in the program's
  // folder and the system's, never in the current folder or on the PATH.
  HMODULE module = LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return loader_error(GetLastError());
  return DynamicLibrary{module};
}

Result<const void*> find_dynamic_symbol(DynamicLibrary library, const std::string& name) {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(library.handle), name.c_str());
  if (address == nullptr) return loader_error(GetLastError());
  return reinterpret_cast<const void*>(address);
}

}  // namespace quorvel
