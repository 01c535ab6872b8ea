// Status lines on standard output and lines on standard error. Each line is written whole under
// the stream's own lock and flushed, so lines of concurrent tasks never mix within one line.
// A status line that cannot be written (standard output closed, full, or a pipe nobody reads)
// ends the run at once: the operator would otherwise act on output that never arrived. The
// error goes to standard error and the exit status is 1.
//
// Roles write through the StatusSink they are handed (Platform::status); tests hand them one that
// records what was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

// Where a run's status lines and prompts go. Safe to use from several threads.
class StatusSink {
 public:
  virtual ~StatusSink() = default;

  // Writes `text` and one line feed. A line that cannot be written ends the run.
  virtual void print_line(std::string_view text) = 0;
  // Writes a prompt without a line feed; a failed write is an Io error.
  virtual Status print_prompt(std::string_view text) = 0;

  // The status line `text`.
  void print(std::string_view text) { print_line(text); }
  // The status line "KEY=" (given with its "=") and the value.
  void print(std::string_view key, std::string_view value);
  void print(std::string_view key, const std::string& value) {
    print(key, std::string_view(value));
  }
  void print(std::string_view key, const char* value) { print(key, std::string_view(value)); }
  void print(std::string_view key, std::uint64_t value);
  void print(std::string_view key, const std::filesystem::path& value);
};

// Status lines on a stdio stream. A line that cannot be written writes the Io error to standard
// error and ends the process with exit status 1.
class StreamStatusSink final : public StatusSink {
 public:
  explicit StreamStatusSink(std::FILE* stream) : stream_(stream) {}
  void print_line(std::string_view text) override;
  Status print_prompt(std::string_view text) override;

 private:
  std::FILE* stream_;
};

// Writes `text` and one line feed to standard error.
void print_error_line(std::string_view text);

}  // namespace quorvel
