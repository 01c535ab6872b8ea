#include "common/status_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel {

namespace {

// Writes the line; returns 0, or the errno of the failed write or flush.
int write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  errno = 0;
  // One fwrite call holds the stream lock for the whole line.
  const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
  int error = written ? 0 : errno;
  if (std::fflush(stream) != 0 && error == 0) error = errno;
  if (error == 0 && (!written || std::ferror(stream))) error = EIO;
  return error;
}

[[noreturn]] void end_run_without_output(int error) {
  const Error failure =
      io_error(std::error_code(error, std::generic_category()), "standard output").error();
  write_line(stderr, "Error: " + render_diagnostic(failure));
  // Other threads may be writing lines too; end the process without running its destructors.
  std::_Exit(1);
}

}  // namespace

void print_status(std::string_view text) {
  if (const int error = write_line(stdout, text); error != 0) end_run_without_output(error);
}

void print_status(std::string_view key, std::string_view value) {
  std::string line(key);
  line.append(value);
  write_line(stdout, line);
}

void print_status(std::string_view key, const std::string& value) {
  print_status(key, std::string_view(value));
}

void print_status(std::string_view key, const char* value) {
  print_status(key, std::string_view(value));
}

void print_status(std::string_view key, std::uint64_t value) {
  print_status(key, std::string_view(std::to_string(value)));
}

void print_status(std::string_view key, const std::filesystem::path& value) {
  const std::u8string text = value.u8string();
  print_status(key, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void print_error_line(std::string_view text) { write_line(stderr, text); }

Status print_prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return io_error(std::error_code(errno, std::generic_category()), "standard output");
  }
  return {};
}

}  // namespace quorvel
