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

Status write_file(const std::filesystem::path& path, std::string_view bytes, int flags, bool sync) {
  FileDescriptor file(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644));
  if (file.get() < 0) return errno_error(path);
  if (!write_all(file.get(), bytes)) return errno_error(path);
  if (sync && ::fsync(file.get()) != 0) return errno_error(path);
  if (!file.close()) return errno_error(path);
  return {};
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
    return write_file(path, bytes, O_CREAT | O_EXCL, /*sync=*/true);
  }

  Status replace_file(const std::filesystem::path& path, std::string_view bytes) override {
    return write_file(path, bytes, O_CREAT | O_TRUNC, /*sync=*/false);
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace quorvel
