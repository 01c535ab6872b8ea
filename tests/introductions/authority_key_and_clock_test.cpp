// What verification uses beside the records: the built-in authority key, the clock and the
// file-name test; and create-new writing on the real file system.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "introductions/authority_key_and_clock.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/test_authority.h"

namespace quorvel {
namespace {

// Checks the inputs that verification takes besides the record, and a file-writing call that must
// refuse existing files. The built-in key is compared with the public key of the development PEM
// file, the clock is held between two readings of the system clock, and the file-name test runs
// over a table of names. The last test works in a temporary folder, and its first write must
// succeed before the second can be refused.
TEST(AuthorityKeyAndClockTest, BuiltInKeyIsTheDevelopmentAuthority) {
  const Result<PublicKey> key = introduction_public_key();
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, testing::TestAuthority::from_pem_file(QUORVEL_DEVELOPMENT_KEY_FILE).public_key());
}

TEST(AuthorityKeyAndClockTest, UnixNowFollowsTheSystemClock) {
  // A reading before and one after leave room for the second to change during the call; a
  // comparison with a single reading would fail now and then.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  const Result<std::uint64_t> now = unix_now();
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(now);
  EXPECT_LE(before, *now);
  EXPECT_LE(*now, after);
}

TEST(AuthorityKeyAndClockTest, FileNameSafety) {
  // Device names are matched as whole names, so CON is refused while CON-1 and COM10 pass.
  const std::pair<std::string, bool> cases[] = {
      {"intro-2024_A", true}, {"contact-0123abcd", true}, {"x", true},  {"", false},
      {"a.json", false},      {"a b", false},            {"caf\xC3\xA9", false},
      {"a/b", false},         {"a\\b", false},           {"..", false}, {"a\nb", false},
      // Windows device names in any letter case, and names that only look like them.
      {"CON", false},         {"con", false},            {"PRN", false}, {"pRn", false},
      {"AUX", false},         {"aux", false},            {"NUL", false}, {"Nul", false},
      {"COM0", false},        {"COM1", false},           {"com9", false}, {"LPT0", false},
      {"lpt1", false},        {"LpT9", false},           {"CONSOLE", true}, {"CON-1", true},
      {"CON_", true},         {"NUL0", true},            {"COM", true},  {"COM10", true},
      {"LPT", true},          {"LPTA", true},            {"COMX", true}, {"1CON", true},
      {"AUXI", true},         {"PR", true},
  };
  for (const auto& [identifier, safe] : cases) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(is_file_name_safe(identifier), safe);
  }
}

TEST(AuthorityKeyAndClockTest, WriteNewFileNeverOverwrites) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "a.json";
  ASSERT_TRUE(system_file_system().write_new_file(path, "first\n"));
  const Status again = system_file_system().write_new_file(path, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Io);
  EXPECT_EQ(again.error().code, std::make_error_code(std::errc::file_exists));
  std::ostringstream content;
  // Binary mode keeps Windows from translating line ends, so the comparison sees the bytes as
  // stored.
  content << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(content.str(), "first\n");
  // The folder "no" was not created, and the call must report that instead of creating it.
  const Status no_folder = system_file_system().write_new_file(dir.path() / "no" / "b.json", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace quorvel
