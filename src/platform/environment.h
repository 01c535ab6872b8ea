// The process environment and what the console derives from it: the local data root (the folder
// Quorvel under LOCALAPPDATA) and the local seat identifier. An interface so tests can give each
// run its own environment; implementations are safe to read from any thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorvel {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as UTF-8, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

// Readies the standard streams before anything is written: a write to a closed pipe becomes an
// error of that write instead of ending the process, and a closed standard stream is kept
// occupied so that no file opened later takes its number. Fails when standard output was
// closed, since no status line can then be written. Call once, first thing in the process.
Status prepare_standard_streams();

// Takes, on Windows, one Winsock reference that is never given back; call first thing in the
// process. Libraries give theirs back from static destructors, which Windows runs when it
// detaches their DLLs at process exit, after every other thread has been stopped wherever it
// was: the last one there tears Winsock down under the loader lock and can wait forever
// (WSACleanup must not run from a DLL's entry point). With this one held they only count down.
// Nothing on other platforms.
void hold_network_stack_for_the_process();

// Writes `bytes` (UTF-8 text) to standard output or error when that stream is a console, as the
// console's own characters; returns 0 or the errno of the failure. std::nullopt when the stream
// is not a console: its bytes are then written as they are by the caller.
std::optional<int> write_to_console(std::FILE* stream, std::string_view bytes);

// The program's arguments after its name, as UTF-8: argv on POSIX systems; on Windows the
// process's UTF-16 command line, since argv there is in the ANSI code page and loses characters.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// LOCALAPPDATA joined with "Quorvel"; "LOCALAPPDATA_NOT_AVAILABLE" when the variable is not set,
// blank or not a full path.
Result<std::filesystem::path> local_data_root(const Environment& environment);

// The operator's own seat identifier, provisioned in QUORVEL_SEAT_ID; unset or blank is
// "LOCAL_SEAT_ID_NOT_AVAILABLE", as is a value that is not valid UTF-8.
Result<std::string> local_seat_id(const Environment& environment);

// The path a variable's UTF-8 value names when it is a full path of this platform (on Windows a
// drive's root, a UNC share or a "\\?\" path), written with the platform's own separators only;
// nothing when it is not a full path.
std::optional<std::filesystem::path> full_path_from_utf8(std::string_view text);

// A path from UTF-8 text, and a path's UTF-8 display form, on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quorvel
