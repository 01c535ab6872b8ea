// Compact writing of SecureIntroduction and the signing payload, byte for byte.
#include <gtest/gtest.h>

#include "example_introduction.h"
#include "introductions/nyr_introduction.h"

namespace quorvel {
namespace {

// The signature holds a text that would show if it leaked into the payload.
NyrAuthorizedIntroduction example_record() {
  NyrAuthorizedIntroduction record = testing::example_introduction_record();
  // Only this member separates the record from the shared example. signing_payload must leave it
  // out, since a signature cannot be part of the text it signs.
  record.signature_b64 = "not part of the payload";
  return record;
}

TEST(IntroductionWriterTest, PayloadOfTheExampleRecord) {
  // The comparison is with one exact string because a signature covers bytes: the member order,
  // the absence of white space and the times as bare numbers are all part of the contract.
  EXPECT_EQ(signing_payload(example_record()),
            R"({"introduction":{"schema":"quorvel-introduction-v1","introduction_id":"i1",)"
            R"("from_seat_id":"s1","purpose":"establish-contact","issued_at_unix":10,)"
            R"("expires_at_unix":20,"nonce":"n1"},"nyr_issuer_id":"a1","seat_entitlement_id":"e1"})");
}

TEST(IntroductionWriterTest, PayloadOfSpecialTexts) {
  NyrAuthorizedIntroduction record = example_record();
  record.introduction.nonce = "\"\\\x01\xC3\xA9/";  // quote, backslash, U+0001, é, solidus
  record.nyr_issuer_id = std::string("\b\t\n\f\r\x1b\x7f\x1f\0", 9);
  record.seat_entitlement_id = "\xF0\x9F\x98\x80";
  record.introduction.issued_at_unix = 0;
  // This is 2^64 - 1, the largest unsigned 64-bit value. A writer that went through a double would
  // round it to 18446744073709551616.
  record.introduction.expires_at_unix = 18446744073709551615u;
  EXPECT_EQ(signing_payload(record),
            "{\"introduction\":{\"schema\":\"quorvel-introduction-v1\",\"introduction_id\":\"i1\","
            "\"from_seat_id\":\"s1\",\"purpose\":\"establish-contact\",\"issued_at_unix\":0,"
            "\"expires_at_unix\":18446744073709551615,"
            "\"nonce\":\"\\\"\\\\\\u0001\xC3\xA9/\"},"
            "\"nyr_issuer_id\":\"\\b\\t\\n\\f\\r\\u001b\x7f\\u001f\\u0000\","
            "\"seat_entitlement_id\":\"\xF0\x9F\x98\x80\"}");
}

TEST(IntroductionWriterTest, JsonStringEscaping) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\x1b", R"("\u001b")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The leading x shows that the function appends to the text it is given instead of replacing
    // it.
    std::string out = "x";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.written);
  }
}

// Reading then writing: layout, order, escapes and extra members leave the payload unchanged.
TEST(IntroductionWriterTest, PayloadIsRebuiltFromValues) {
  const std::string plain =
      R"({"introduction":{"schema":"quorvel-introduction-v1","introduction_id":"i/1",)"
      R"("from_seat_id":"s1","purpose":"establish-contact","issued_at_unix":10,)"
      R"("expires_at_unix":20,"nonce":"n1"},"nyr_issuer_id":"a1","seat_entitlement_id":"e1",)"
      R"("signature_b64":"x"})";
  const std::string varied =
      "{ \"extra\": [1, 2],\n \"seat_entitlement_id\": \"\\u0065\\u0031\",\n \"signature_b64\": "
      "\"y\",\n \"nyr_issuer_id\": \"a1\",\n \"introduction\": {\"nonce\": \"n1\", "
      "\"expires_at_unix\": 20, \"issued_at_unix\": 10, \"purpose\": \"establish-contact\", "
      "\"from_seat_id\": \"s1\", \"introduction_id\": \"i\\/1\", \"schema\": "
      "\"quorvel-introduction-v1\"}\n}\n";
  const Result<NyrAuthorizedIntroduction> a = read_nyr_introduction(plain);
  const Result<NyrAuthorizedIntroduction> b = read_nyr_introduction(varied);
  // Both results are dereferenced below, so a failed read has to stop here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(signing_payload(*a), signing_payload(*b));
}

}  // namespace
}  // namespace quorvel
