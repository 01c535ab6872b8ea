#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace quorvel {

namespace {

std::unexpected<Error> errno_error(const std::filesystem::path& path) {
  return io_error(std::error_code(errno, std::generic_category()), path_to_utf8(path));
}

// Owns a file descriptor and closes it on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a close error can be reported; returns false on failure.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

Status replace_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644));
  if (file.get() < 0) return errno_error(path);
  if (!write_all(file.get(), bytes)) return errno_error(path);
  if (!file.close()) return errno_error(path);
  return {};
}

// Flushes the folder's entries, so that a file just created there is still found after a power
// cut.
Status sync_folder(const std::filesystem::path& folder) {
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return errno_error(folder);
  if (::fsync(directory.get()) != 0) return errno_error(folder);
  return {};
}

// The folder holding `path`; "." for a bare file name.
std::filesystem::path parent_folder(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::string> read_file(const std::filesystem::path& path) override {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return errno_error(path);
    std::string content;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(path);
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
    return content;
  }

  Status create_directories(const std::filesystem::path& path) override {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) return io_error(code, path_to_utf8(path));
    return {};
  }

  Status write_new_file(const std::filesystem::path& path, std::string_view bytes) override {
    FileDescriptor file(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    if (file.get() < 0) return errno_error(path);
    // From here the file is this call's own: one that could not be completed is removed, so no
    // empty or partial file is left to block the next attempt ("File exists").
    const auto abandon = [&](int error) -> Status {
      file.close();
      ::unlink(path.c_str());
      return io_error(std::error_code(error, std::generic_category()), path_to_utf8(path));
    };
    if (!write_all(file.get(), bytes)) return abandon(errno);
    if (::fsync(file.get()) != 0) return abandon(errno);
    if (!file.close()) return abandon(errno);
    return sync_folder(parent_folder(path));
  }

  Status replace_file(const std::filesystem::path& path, std::string_view bytes) override {
    return replace_whole_file(path, bytes);
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace quorvel
