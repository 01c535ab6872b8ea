// The final report: exit status and the single error line with the quoted, escaped message.
#include <gtest/gtest.h>

#include "common/error.h"
#include "main/front_end.h"

namespace quorvel {
namespace {

// A default Status stands for success, which must give exit status 0 and leave standard error
// empty.
TEST(FrontEndReportTest, SuccessWritesNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report(Status{}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(FrontEndReportTest, MessageErrorsAreQuotedAndEscaped) {
  struct Case {
    std::string message;
    std::string line;
  } cases[] = {
      {"ROLE_REQUIRED", "Error: Other(\"ROLE_REQUIRED\")\n"},
      {"INTRODUCTION_HTTP_ERROR:404:not found",
       "Error: Other(\"INTRODUCTION_HTTP_ERROR:404:not found\")\n"},
      {"A\"B\\C", "Error: Other(\"A\\\"B\\\\C\")\n"},
      {std::string("n\nr\rt\tz\0", 8), "Error: Other(\"n\\nr\\rt\\tz\\0\")\n"},
      {"esc\x1b del\x7f", "Error: Other(\"esc\\u{1b} del\\u{7f}\")\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "Error: Other(\"caf\xC3\xA9 \xE2\x82\xAC\")\n"},
      {"nel\xC2\x85", "Error: Other(\"nel\\u{85}\")\n"},
      // Format characters are invisible and may reorder what the operator reads.
      {"rlo\xE2\x80\xAEtxt.exe", "Error: Other(\"rlo\\u{202e}txt.exe\")\n"},
      {"zw\xE2\x80\x8Bsp lri\xE2\x81\xA6 bom\xEF\xBB\xBF shy\xC2\xAD",
       "Error: Other(\"zw\\u{200b}sp lri\\u{2066} bom\\u{feff} shy\\u{ad}\")\n"},
      {"tag\xF3\xA0\x81\x81 arabic\xD8\x80", "Error: Other(\"tag\\u{e0041} arabic\\u{600}\")\n"},
      {"ls\xE2\x80\xA8 face\xF0\x9F\x98\x80 zwj-free",
       "Error: Other(\"ls\\u{2028} face\xF0\x9F\x98\x80 zwj-free\")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::testing::internal::CaptureStderr();
    const int status = report(message_error(c.message));
    // Fetching the text also ends the capture, which has to happen before the next row starts one:
    // gtest allows a single stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(status, 1);
  }
}

// The kind's name replaces Other. An Io error also puts the system's number before the quoted
// text, here 17 for file_exists, and joins the path and the system's message with a colon.
TEST(FrontEndReportTest, PlatformErrorsNameTheirKind) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report(io_error(std::make_error_code(std::errc::file_exists), "/x/c.json")), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Io(os error 17, \"/x/c.json: File exists\")\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report(fail(ErrorKind::Json, "trailing characters at line 1, column 9")), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Json(\"trailing characters at line 1, column 9\")\n");
}

}  // namespace
}  // namespace quorvel
