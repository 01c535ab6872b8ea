/*
 * Reads variables with getenv, takes the arguments from argv and fills closed standard streams
 * with /dev/null; the console and network calls have nothing to do here.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/environment.h"

namespace quorvel {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // The view need not end in a zero, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const PosixEnvironment environment;
  return environment;
}

Status prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
  bool output_closed = false;
  // Goes upwards so that the lowest free number is the one being filled: with 0 and 2 closed, 0 is
  // taken first, then 2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    // open() returns the lowest free number, which is this one.
    const int placeholder = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (placeholder != fd && placeholder >= 0) ::close(placeholder);
  }
  // Reported only after the loop, so standard error gets its turn even when output was closed.
  if (output_closed)
    return io_error(std::make_error_code(std::errc::bad_file_descriptor), "standard output");
  return {};
}

std::optional<std::filesystem::path> full_path_from_utf8(std::string_view text) {
  std::filesystem::path path = path_from_utf8(text);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void hold_network_stack_for_the_process() {}

// A terminal takes the UTF-8 bytes as they are.
std::optional<int> write_to_console(std::FILE*, std::string_view) { return std::nullopt; }

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past argv + argc, an invalid range.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace quorvel
