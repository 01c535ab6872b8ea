#include <windows.h>

#include <algorithm>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/win32_text.h"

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

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::string> read_file(const std::filesystem::path& path) override {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
    if (path.empty() || is_folder(path)) return {};
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (Status made = create_directories(parent); !made) return made;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    const DWORD code = GetLastError();
    // Another process may have made it in between; an existing folder is fine.
    if (code == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
    return win32::io_error_from_code(code, path_to_utf8(path));
  }

  Status write_new_file(const std::filesystem::path& path, std::string_view bytes) override {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error(path);
    // From here the file is this call's own: one that could not be completed is removed, so no
    // empty or partial file is left to block the next attempt.
    const auto abandon = [&] {
      const DWORD code = GetLastError();
      file.close();
      DeleteFileW(path.c_str());
      return Status(win32::io_error_from_code(code, path_to_utf8(path)));
    };
    if (!write_all(file.get(), bytes)) return abandon();
    if (!FlushFileBuffers(file.get())) return abandon();
    if (!file.close()) return abandon();
    return {};
  }

  Status replace_file(const std::filesystem::path& path, std::string_view bytes) override {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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
