/*
 * Turns path text into the extended-length form and steps from such a path to its parent. A path
 * that is already extended or names a device returns early; a share or drive path is split into a
 * root and a remainder, and the remainder is normalised segment by segment. Any other path is
 * joined to the current folder and sent through the same function again. Because the root stays
 * apart from the segment list, ".." cannot remove it.
 */
#include "platform/windows_path.h"

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace quorvel {

namespace {

constexpr std::string_view kExtendedPrefix = "\\\\?\\";
constexpr std::string_view kExtendedUncPrefix = "\\\\?\\UNC\\";
constexpr std::string_view kDevicePrefix = "\\\\.\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "D:" at the start: a drive, with or without a root after it.
bool has_drive(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_unc(std::string_view path) {
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    // The minimum turns "not found" into the text's end, so the last segment needs no case of its
    // own. Empty segments are skipped, which is how doubled backslashes disappear.
    const std::size_t end = std::min(path.find('\\', start), path.size());
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// "root" followed by the segments of `rest` as Windows normalises them.
std::string joined_normalised(std::string root, std::string_view rest,
                              bool root_ends_in_separator) {
  // These views point into `rest`, so its text must outlive the loop below.
  std::vector<std::string_view> kept;
  for (std::string_view segment : segments_of(rest)) {
    // Tested before the trimming, which would otherwise reduce ".." to nothing and drop it without
    // removing its parent. With nothing kept, ".." has no effect.
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // A "." segment becomes empty here and is dropped; "c." becomes "c".
    while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) {
      segment.remove_suffix(1);
    }
    if (!segment.empty()) kept.push_back(segment);
  }
  if (kept.empty() && root_ends_in_separator) return root + "\\";
  for (const std::string_view segment : kept) {
    root += '\\';
    root += segment;
  }
  return root;
}

// The drive ("C:") or share ("\\server\share") of a full path with backslashes, as written.
std::string_view root_of(std::string_view full) {
  if (has_drive(full)) return full.substr(0, 2);
  // The search starts after the two leading backslashes, so it finds the one that ends the server
  // name.
  const std::size_t server_end = full.find('\\', 2);
  if (server_end == std::string_view::npos) return full;
  return full.substr(0, std::min(full.find('\\', server_end + 1), full.size()));
}

}  // namespace

bool is_windows_full_path(std::string_view path) {
  return is_unc(path) || (has_drive(path) && path.size() >= 3 && is_separator(path[2]));
}

std::string windows_backslashes(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string windows_extended_path(std::string_view path, std::string_view current_folder) {
  // The empty path names no file (an empty line at a prompt), never the current folder.
  if (path.empty()) return {};
  if (path.starts_with(kExtendedPrefix)) return std::string(path);
  const std::string text = windows_backslashes(path);
  // Must come before the share test, which two leading backslashes also satisfy: "\\.\COM1" would
  // become "\\?\UNC\.\COM1".
  if (text.starts_with(kDevicePrefix)) return text;
  if (is_unc(text)) {
    // "\\server\share": the server and the share are the root, which ".." never leaves.
    const std::vector<std::string_view> parts = segments_of(std::string_view(text).substr(2));
    std::string root(kExtendedUncPrefix);
    std::size_t taken = 0;
    for (; taken < parts.size() && taken < 2; ++taken) {
      root += (taken == 0 ? "" : "\\");
      root += parts[taken];
    }
    std::string rest;
    for (std::size_t i = taken; i < parts.size(); ++i) {
      rest += '\\';
      rest += parts[i];
    }
    return joined_normalised(std::move(root), rest, false);
  }
  if (is_windows_full_path(text)) {
    // "C:/a/./b/../c." gives the root "\\?\C:" and the segments a and c, so "\\?\C:\a\c". The flag
    // keeps the backslash of a bare root: "C:\.." gives "\\?\C:\".
    return joined_normalised(std::string(kExtendedPrefix) + text.substr(0, 2),
                             std::string_view(text).substr(3), true);
  }
  // Not full: resolved against the current folder, then normalised as a full path.
  const std::string base = windows_backslashes(current_folder);
  // Past this test the base is full, so each join below is full too and the nested call returns
  // from an earlier branch.
  if (!is_windows_full_path(base)) return text;
  if (has_drive(text)) {
    const bool same_drive =
        has_drive(base) && equal_ignoring_ascii_case(base.substr(0, 1), text.substr(0, 1));
    // On another drive "D:x" becomes "D:\\x"; the doubled backslash goes when the nested call
    // splits the segments.
    const std::string drive_base = same_drive ? base : text.substr(0, 2) + "\\";
    return windows_extended_path(drive_base + "\\" + text.substr(2), current_folder);
  }
  if (!text.empty() && text[0] == '\\') {
    return windows_extended_path(std::string(root_of(base)) + text, current_folder);
  }
  return windows_extended_path(base + "\\" + text, current_folder);
}

std::optional<std::string> windows_extended_parent(std::string_view extended) {
  // The root: "\\?\C:\", "\\?\UNC\server\share", or "\\?\<volume>\".
  std::size_t root_length = extended.size();
  // Tested first because the shorter prefix matches these paths as well. Without a known prefix
  // the root length stays the whole text, and the result is nothing.
  if (extended.starts_with(kExtendedUncPrefix)) {
    const std::size_t server_end = extended.find('\\', kExtendedUncPrefix.size());
    if (server_end != std::string_view::npos) {
      root_length = std::min(extended.find('\\', server_end + 1), extended.size());
    }
  } else if (extended.starts_with(kExtendedPrefix)) {
    const std::size_t separator = extended.find('\\', kExtendedPrefix.size());
    if (separator != std::string_view::npos) root_length = separator + 1;
  }
  if (extended.size() <= root_length) return std::nullopt;
  const std::size_t last = extended.rfind('\\');
  // A drive's root includes its backslash, so "\\?\C:\a" has its last backslash at 6 but a root of
  // 7 characters, and the maximum keeps "\\?\C:\".
  return std::string(extended.substr(0, std::max(last, root_length)));
}

}  // namespace quorvel
