// The extended-length paths through which the Windows console opens every file, worked out here
// on any platform: what Windows' own normalisation would make of each kind of path.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WindowsPathTest, ExtendedPathOfEachKindOfPath) {
  struct Case {
    std::string path;
    std::string current_folder;
    std::string extended;
  } cases[] = {
      // Drive paths, either slash, "." and ".." segments, repeated separators.
      {R"(C:\Users\op\AppData\Local\Quorvel)", R"(D:\work)",
       R"(\\?\C:\Users\op\AppData\Local\Quorvel)"},
      {"C:/Users/op/AppData/Local", R"(D:\work)", R"(\\?\C:\Users\op\AppData\Local)"},
      {R"(C:\a\.\b\..\c\\d\)", R"(D:\work)", R"(\\?\C:\a\c\d)"},
      {R"(C:\..\..\a)", R"(D:\work)", R"(\\?\C:\a)"},
      {R"(C:\)", R"(D:\work)", R"(\\?\C:\)"},
      {R"(c:\a\..)", R"(D:\work)", R"(\\?\c:\)"},
      // Trailing dots and spaces of a segment go, as in Windows' own normalisation.
      {R"(C:\a.\b \c. .\d)", R"(D:\work)", R"(\\?\C:\a\b\c\d)"},
      {R"(C:\a\...\b)", R"(D:\work)", R"(\\?\C:\a\b)"},
      // UNC shares: the server and the share are the root, which ".." never leaves.
      {R"(\\server\share\Local\Quorvel)", R"(C:\work)", R"(\\?\UNC\server\share\Local\Quorvel)"},
      {"//server/share/a/./b", R"(C:\work)", R"(\\?\UNC\server\share\a\b)"},
      {R"(\\server\share\..\..\a)", R"(C:\work)", R"(\\?\UNC\server\share\a)"},
      {R"(\\server\share)", R"(C:\work)", R"(\\?\UNC\server\share)"},
      // Relative paths: to the current folder, to its root, to another drive's root.
      {R"(intro.json)", R"(C:\work\today)", R"(\\?\C:\work\today\intro.json)"},
      {"in/../x/intro.json", R"(C:\work)", R"(\\?\C:\work\x\intro.json)"},
      {R"(..\..\..\intro.json)", R"(C:\work\today)", R"(\\?\C:\intro.json)"},
      {R"(\intro.json)", R"(C:\work)", R"(\\?\C:\intro.json)"},
      {R"(\intro.json)", R"(\\server\share\work)", R"(\\?\UNC\server\share\intro.json)"},
      {R"(a\b)", R"(\\server\share\work)", R"(\\?\UNC\server\share\work\a\b)"},
      {R"(c:intro.json)", R"(C:\work)", R"(\\?\C:\work\intro.json)"},
      {R"(D:intro.json)", R"(C:\work)", R"(\\?\D:\intro.json)"},
      // The empty path (an empty line at a prompt) names no file, not the current folder.
      {"", R"(C:\work)", ""},
      // Already extended: taken literally by Windows, so left as it is.
      {R"(\\?\C:\a\..\b.)", R"(C:\work)", R"(\\?\C:\a\..\b.)"},
      {R"(\\?\UNC\server\share\a)", R"(C:\work)", R"(\\?\UNC\server\share\a)"},
      // A device path keeps its form.
      {"//./pipe/x", R"(C:\work)", R"(\\.\pipe\x)"},
      // Non-ASCII names pass through as they are.
      {"C:\\J\xC3\xBCrgen\\\xE6\x9D\xB1\xE4\xBA\xAC.json", R"(C:\)",
       "\\\\?\\C:\\J\xC3\xBCrgen\\\xE6\x9D\xB1\xE4\xBA\xAC.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.current_folder);
    EXPECT_EQ(windows_extended_path(c.path, c.current_folder), c.extended);
  }
}

TEST(WindowsPathTest, LongPathsKeepEverySegment) {
  std::string path = R"(C:\data)";
  for (int i = 0; i < 40; ++i) path += "\\segment-" + std::to_string(i);
  ASSERT_GT(path.size(), 260u);
  EXPECT_EQ(windows_extended_path(path, R"(D:\)"), R"(\\?\)" + path);
}

TEST(WindowsPathTest, FullPaths) {
  const std::pair<std::string, bool> cases[] = {
      {R"(C:\Users)", true},
      {"C:/Users", true},
      {R"(C:\)", true},
      {R"(\\server\share)", true},
      {"//server/share", true},
      {R"(\\?\C:\x)", true},
      {R"(\\?\UNC\s\share)", true},
      {R"(\\.\pipe\x)", true},
      {"C:", false},
      {"C:Users", false},
      {R"(\Users)", false},
      {"Users", false},
      {"", false},
      {"1:\\x", false},
  };
  for (const auto& [path, full] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_windows_full_path(path), full);
  }
}

TEST(WindowsPathTest, ParentsStopAtTheDriveOrShare) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(\\?\C:\a\b)", R"(\\?\C:\a)"},
      {R"(\\?\C:\a)", R"(\\?\C:\)"},
      {R"(\\?\C:\)", std::nullopt},
      {R"(\\?\UNC\server\share\a\b)", R"(\\?\UNC\server\share\a)"},
      {R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\share)"},
      {R"(\\?\UNC\server\share)", std::nullopt},
      {R"(\\?\UNC\server)", std::nullopt},
  };
  for (const auto& [path, parent] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(windows_extended_parent(path), parent);
  }
}

TEST(WindowsPathTest, BackslashesOnly) {
  EXPECT_EQ(windows_backslashes("C:/users/op/Slashes\\Quorvel"), R"(C:\users\op\Slashes\Quorvel)");
  EXPECT_EQ(windows_backslashes(R"(\\server\share)"), R"(\\server\share)");
}

}  // namespace
}  // namespace quorvel
