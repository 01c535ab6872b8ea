#include <windows.h>

#include <algorithm>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/win32_text.h"
#include "platform/windows_path.h"

namespace quorvel {

namespace {

std::unexpected<Error> last_error(const std::filesystem::path& path) {
  return win32::io_error_from_code(GetLastError(), path_to_utf8(path));
}

// Owns a file handle and closes it on every way out.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now so that a close error can be reported; returns false on failure.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The path every file operation is given: the extended-length form, which no 260-character
// limit applies to (relative paths resolved against the current folder first).
std::wstring system_path(const std::filesystem::path& path) {
  const std::string text = path_to_utf8(path);
  // A full path needs no current folder: most paths here are under the data root.
  if (is_windows_full_path(text)) return win32::to_utf16(windows_extended_path(text, {}));
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length < current.size()) {
      current.resize(length);
      break;
    }
    current.resize(length);  // too small: `length` is the size needed
  }
  return win32::to_utf16(windows_extended_path(text, win32::to_utf8(current)));
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `folder` (an extended-length path) after its missing parents. A drive's root or a share
// is never created (a share's root may not even report itself as a folder): a missing one fails
// the first folder below it.
Status create_folders(const std::wstring& folder, const std::filesystem::path& shown) {
  const std::optional<std::string> parent = windows_extended_parent(win32::to_utf8(folder));
  if (!parent || is_folder(folder)) return {};
  if (Status made = create_folders(win32::to_utf16(*parent), shown); !made) return made;
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  const DWORD code = GetLastError();
  // Another process may have made it in between; an existing folder is fine.
  if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return win32::io_error_from_code(code, path_to_utf8(shown));
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::string> read_file(const std::filesystem::path& path) override {
    // Others may hold the file open for writing (an editor, a sync client): it is read as it is.
    FileHandle file(CreateFileW(system_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error(path);
    std::string content;
    char buffer[65536];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_error(path);
      if (read == 0) break;
      content.append(buffer, read);
    }
    return content;
  }

  Status create_directories(const std::filesystem::path& path) override {
    if (path.empty()) return {};
    return create_folders(system_path(path), path);
  }

  Status write_new_file(const std::filesystem::path& path, std::string_view bytes) override {
    const std::wstring target = system_path(path);
    FileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error(path);
    // From here the file is this call's own: one that could not be completed is removed, so no
    // empty or partial file is left to block the next attempt.
    const auto abandon = [&] {
      const DWORD code = GetLastError();
      file.close();
      DeleteFileW(target.c_str());
      return Status(win32::io_error_from_code(code, path_to_utf8(path)));
    };
    if (!write_all(file.get(), bytes)) return abandon();
    if (!FlushFileBuffers(file.get())) return abandon();
    if (!file.close()) return abandon();
    return {};
  }

  Status replace_file(const std::filesystem::path& path, std::string_view bytes) override {
    FileHandle file(CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error(path);
    if (!write_all(file.get(), bytes)) return last_error(path);
    if (!file.close()) return last_error(path);
    return {};
  }
};

}  // namespace

FileSystem& system_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace quorvel
