// What the process does when its surroundings fail: standard output that cannot be written, a
// full disk under create-new writing, and the runtime's threads.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/runtime.h"
#include "common/status_output.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(StatusOutputFailureTest, AStatusLineThatCannotBeWrittenEndsTheRunWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Plain lines and KEY=value lines alike: RELATIONSHIP_PATH= and the other lines the operator
  // acts on are of the second form.
  struct Case {
    const char* name;
    void (*print)(StatusSink& status);
  } cases[] = {
      {"plain line", [](StatusSink& status) { status.print("FIRST=PASS"); }},
      {"key and text",
       [](StatusSink& status) { status.print("RELATIONSHIP_PATH=", std::string("/data/c.json")); }},
      {"key and characters",
       [](StatusSink& status) { status.print("REMOTE_SEAT_ID=", "intercom-1"); }},
      {"key and number",
       [](StatusSink& status) { status.print("INTRODUCTION_EXPIRES_AT_UNIX=", std::uint64_t{7}); }},
      {"key and path",
       [](StatusSink& status) {
         status.print("INTRODUCTION_JSON_PATH=", std::filesystem::path("/a"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (std::freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(3);
          StreamStatusSink standard_output(stdout);
          c.print(standard_output);
          std::_Exit(0);  // reached only when the failed line was let pass
        },
        ::testing::ExitedWithCode(1),
        "^Error: Io\\(os error 28, \"standard output: No space left on device\"\\)\n$");
  }
}

// A prompt reports the failure of its own write, and none when its write succeeded.
TEST(StatusOutputFailureTest, APromptReportsTheFailureThatHappenedOrNone) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  errno = EACCES;
  const Status failed = StreamStatusSink(full).print_prompt("Path: ");
  std::fclose(full);
  ASSERT_FALSE(failed);
  EXPECT_EQ(render_diagnostic(failed.error()),
            "Io(os error 28, \"standard output: No space left on device\")");

  // A stream that failed earlier (here a read from a stream open for writing) and a stale errno:
  // the prompt's own write succeeds, so it reports nothing and the prompt is there.
  testing::TempDir folder;
  const std::filesystem::path path = folder.path() / "prompt.txt";
  std::FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fgetc(stream), EOF);
  ASSERT_TRUE(std::ferror(stream));
  errno = ENOSPC;
  const Status written = StreamStatusSink(stream).print_prompt("Path: ");
  std::fclose(stream);
  EXPECT_TRUE(written) << render_diagnostic(written.error());
  EXPECT_EQ(content_of(path), "Path: ");
}

// In a child process: writes the file under a 4096-byte file size limit and exits 0 when the
// outcome is `error` (or success when there is none).
[[noreturn]] void write_new_file_limited(const std::filesystem::path& path,
                                         const std::string& bytes, std::optional<std::errc> error) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4096;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
  const Status written = system_file_system().write_new_file(path, bytes);
  if (written.has_value() != !error) std::_Exit(4);
  if (error && written.error().code != std::make_error_code(*error)) std::_Exit(5);
  std::_Exit(0);
}

// A file size limit stands in for a full disk: writes beyond it fail (EFBIG) after the file was
// created. Runs in a child process, which alone gets the limit.
TEST(CreateNewWritingTest, AFileThatCannotBeCompletedIsRemovedAndAnExistingOneKept) {
  // The child must see this test's folder, so it is forked rather than started afresh.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir folder;
  const std::filesystem::path existing = folder.path() / "existing.json";
  std::ofstream(existing) << "earlier";
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string bytes;
    std::optional<std::errc> error;
    std::optional<std::string> content_after;  // nothing: no file afterwards
  } cases[] = {
      {"fits", folder.path() / "small.json", std::string(100, 's'), std::nullopt,
       std::string(100, 's')},
      {"disk full part way", folder.path() / "large.json", std::string(5000, 'l'),
       std::errc::file_too_large, std::nullopt},
      {"existing file", existing, "new", std::errc::file_exists, std::string("earlier")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(write_new_file_limited(c.path, c.bytes, c.error), ::testing::ExitedWithCode(0), "");
    if (c.content_after) {
      EXPECT_EQ(content_of(c.path), *c.content_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
  }
}

TEST(RuntimeThreadsTest, ARunStartsOnlyTheWorkersItAsksFor) {
  // 3 workers as for the call; none as for every other role, whose one task runs on the main
  // thread all the same.
  for (const std::size_t workers : {std::size_t{3}, std::size_t{0}}) {
    SCOPED_TRACE(workers);
    const std::size_t before = thread_count();
    {
      Runtime runtime(workers);
      EXPECT_EQ(thread_count(), before + workers);
      bool finished = false;
      asio::co_spawn(
          runtime.main_context(), []() -> asio::awaitable<int> { co_return 7; },
          [&finished](std::exception_ptr, int value) { finished = value == 7; });
      runtime.main_context().run();
      EXPECT_TRUE(finished);
      EXPECT_EQ(thread_count(), before + workers);
      runtime.shutdown();
    }
    EXPECT_EQ(thread_count(), before);
  }
}

}  // namespace
}  // namespace quorvel
