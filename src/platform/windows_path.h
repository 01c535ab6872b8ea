// Windows path texts worked out without asking the system: the extended-length form ("\\?\")
// through which every file operation of the Windows console goes, so that no 260-character limit
// applies, and the tests and display forms around it. Pure functions on UTF-8 text, built on every
// platform so they are tested everywhere; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A full path: "C:\..." (a drive's root), "\\server\share\..." or an extended-length or device
// path ("\\?\...", "\\.\..."); either slash counts as a separator except after "\\?\".
bool is_windows_full_path(std::string_view path);

// The path with backslashes as its only separators (the form the console prints).
std::string windows_backslashes(std::string_view path);

// The extended-length form of a path: "\\?\C:\dir\file" or "\\?\UNC\server\share\dir\file".
// Windows takes such a path literally, so this does what its own normalisation would: forward
// slashes become backslashes, repeated separators and "." segments go, ".." removes the segment
// before it (never the drive or the share), trailing dots and spaces of a segment go. A path that
// is not full is first taken relative to `current_folder` (a full path): "dir\file" to the folder
// itself, "\dir" to its drive or share, "D:dir" to the folder when it is on drive D, else to D's
// root. A path already in the "\\?\" form is returned unchanged, and a device path ("\\.\") with
// backslashes only. The empty path stays empty: Windows' own calls refuse it as naming no file.
std::string windows_extended_path(std::string_view path, std::string_view current_folder);

// The folder holding an extended-length path's last segment, or nothing for a drive's root or a
// share ("\\?\C:\", "\\?\UNC\server\share").
std::optional<std::string> windows_extended_parent(std::string_view extended);

}  // namespace quorvel
