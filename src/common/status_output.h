// Status lines on standard output and lines on standard error. Each line is written whole under
// the stream's own lock and flushed, so lines of concurrent tasks never mix within one line.
// A status line that cannot be written (standard output closed, full, or a pipe nobody reads)
// ends the run at once: the operator would otherwise act on output that never arrived. The
// error goes to standard error and the exit status is 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

// Writes `text` and one line feed to standard output.
void print_status(std::string_view text);
// Writes "KEY=" (given with its "=") and the value.
void print_status(std::string_view key, std::string_view value);
void print_status(std::string_view key, const std::string& value);
void print_status(std::string_view key, const char* value);
void print_status(std::string_view key, std::uint64_t value);
void print_status(std::string_view key, const std::filesystem::path& value);

// Writes `text` and one line feed to standard error.
void print_error_line(std::string_view text);

// Writes a prompt without a line feed and flushes standard output; a failed flush is an Io error.
Status print_prompt(std::string_view text);

}  // namespace quorvel
