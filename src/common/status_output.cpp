#include "common/status_output.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace quorvel {

namespace {

// Writes the bytes and flushes; returns 0, or the errno of the write or flush that failed (EIO
// when the stream failed without one). An error left on the stream by an earlier write is not
// this write's failure.
int write_and_flush(std::FILE* stream, std::string_view bytes) {
  if (const std::optional<int> failure = write_to_console(stream, bytes)) return *failure;
  std::clearerr(stream);
  errno = 0;
  // One fwrite call holds the stream lock for the whole line.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
    return errno != 0 ? errno : EIO;
  }
  errno = 0;
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

int write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  return write_and_flush(stream, line);
}

Error output_error(int error) {
  return io_error(std::error_code(error, std::generic_category()), "standard output").error();
}

[[noreturn]] void end_run_without_output(int error) {
  write_line(stderr, "Error: " + render_diagnostic(output_error(error)));
  // Other threads may be writing lines too; end the process without running its destructors.
  std::_Exit(1);
}

}  // namespace

void StatusSink::print(std::string_view key, std::string_view value) {
  std::string line(key);
  line.append(value);
  print_line(line);
}

void StatusSink::print(std::string_view key, std::uint64_t value) {
  print(key, std::string_view(std::to_string(value)));
}

void StatusSink::print(std::string_view key, const std::filesystem::path& value) {
  const std::u8string text = value.u8string();
  print(key, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void StreamStatusSink::print_line(std::string_view text) {
  if (const int error = write_line(stream_, text); error != 0) end_run_without_output(error);
}

Status StreamStatusSink::print_prompt(std::string_view text) {
  if (const int error = write_and_flush(stream_, text); error != 0) {
    return std::unexpected(output_error(error));
  }
  return {};
}

void print_error_line(std::string_view text) { write_line(stderr, text); }

}  // namespace quorvel
