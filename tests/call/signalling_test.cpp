// The signalling files' text, their reading, and the operator prompt.
#include "call/signalling.h"

#include <gtest/gtest.h>

#include <sstream>

#include "call/call_session.h"
#include "support/recording_status_sink.h"
#include "support/stream_line_input.h"

namespace quorvel {
namespace {

class SignallingTest : public ::testing::Test {};

// The layout is compared byte for byte, so key order, indentation and the missing final line feed
// are all fixed.
TEST_F(SignallingTest, FileTextIsTheTwoSpaceLayoutWithoutFinalLineFeed) {
  struct Case {
    SessionDescription description;
    std::string text;
  } cases[] = {
      {{"offer", "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\n"},
       "{\n  \"type\": \"offer\",\n  \"sdp\": \"v=0\\r\\no=- 1 0 IN IP4 0.0.0.0\\r\\n\"\n}"},
      // Quote, backslash and control characters are escaped; "/", DEL and UTF-8 are not.
      {{"answer", "a\"b\\c\td\be\ff\x01g\x1f/\x7f\xc3\xa9"},
       "{\n  \"type\": \"answer\",\n  \"sdp\": "
       "\"a\\\"b\\\\c\\td\\be\\ff\\u0001g\\u001f/\x7f\xc3\xa9\"\n}"},
      {{"answer", ""}, "{\n  \"type\": \"answer\",\n  \"sdp\": \"\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(signalling_file_text(c.description), c.text);
    // Reading the text back has to restore the same description, control characters and empty SDP
    // included.
    EXPECT_EQ(parse_signalling_file(c.text), c.description);
  }
}

TEST_F(SignallingTest, ReadsAnyLayoutOfTheObject) {
  struct Case {
    std::string text;
    SessionDescription expected;
  } cases[] = {
      {R"({"type":"answer","sdp":"v=0\r\n"})", {"answer", "v=0\r\n"}},
      {"\n\t{ \"sdp\" : \"x\" ,\n \"type\" : \"pranswer\" }\n", {"pranswer", "x"}},
      {R"({"type":"rollback","sdp":"","extra":1})", {"rollback", ""}},
      {R"({"type":"offer","sdp":"\u0076=0"})", {"offer", "v=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_signalling_file(c.text), c.expected);
  }
}

// The cases cover broken syntax, a wrong top-level type, missing keys, values that are not
// strings, unknown types and text after the object. Type names are case-sensitive, so "Offer"
// fails.
TEST_F(SignallingTest, AnythingElseIsAJsonError) {
  const char* cases[] = {
      "",
      "not json",
      R"({"type":"offer","sdp":"v=0")",
      R"(["offer","v=0"])",
      R"({"sdp":"v=0"})",
      R"({"type":"offer"})",
      R"({"type":1,"sdp":"v=0"})",
      R"({"type":"offer","sdp":null})",
      R"({"type":"Offer","sdp":"v=0"})",
      R"({"type":"greeting","sdp":"v=0"})",
      R"({"type":"offer","sdp":"v=0"} trailing)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Result<SessionDescription> parsed = parse_signalling_file(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ErrorKind::Json);
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

// Trimming affects the ends only and includes the carriage return and the ideographic space,
// U+3000. Quotes, backslashes and inner spaces stay. An empty line and the end of input both
// succeed with an empty path, so a caller cannot tell them apart by the result.
TEST_F(SignallingTest, PromptReturnsTheTypedLineTrimmedAndNothingElse) {
  struct Case {
    std::string typed;
    std::string path;
  } cases[] = {
      {"answer.json\n", "answer.json"},
      {"  C:\\Users\\op\\answer.json \r\n", "C:\\Users\\op\\answer.json"},
      {"\"quoted path.json\"\n", "\"quoted path.json\""},
      {"\xe3\x80\x80with ideographic spaces\xe3\x80\x80\n", "with ideographic spaces"},
      {"last line without line feed", "last line without line feed"},
      {"\n", ""},
      {"", ""},
      {"first\nsecond\n", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::istringstream typed(c.typed);
    testing::StreamLineInput input(typed);
    testing::RecordingStatusSink status;
    const Result<std::string> path = prompt_path("ENTER OFFER JSON PATH: ", input, status);
    // The exact match shows that the prompt is the only status text, without a line feed or an
    // echo of the path.
    EXPECT_EQ(status.written(), "ENTER OFFER JSON PATH: ");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, c.path);
  }
}

}  // namespace
}  // namespace quorvel
