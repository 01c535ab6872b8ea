// Strict reading of NyrAuthorizedIntroduction: accepted layouts, every reported problem with its
// position, and bad input that must fail without crashing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "example_introduction.h"
#include "introductions/nyr_introduction.h"

namespace quorvel {
namespace {

// Feeds JSON texts to read_nyr_introduction and checks the record or the error that comes back.
// Many inputs start as document(), which wraps kInner in the outer members, and are then changed
// at chosen spots by replaced(), so they differ from a valid text only where the case means them
// to. Successful reads are compared with expected_record(), whose values must therefore match the
// literals here. Tables cover accepted layouts, exact values, messages and positions; the later
// tests use cut, deeply nested, very large and randomly changed texts.
constexpr std::string_view kInner =
    R"({"schema":"quorvel-introduction-v1","introduction_id":"i1","from_seat_id":"s1",)"
    R"("purpose":"establish-contact","issued_at_unix":10,"expires_at_unix":20,"nonce":"n1"})";

// Takes the inner value as raw text and not as a record, so a case can put an array, a string or
// other JSON in its place, as document("\"intro\"") does. The result is a single line, which the
// position tests rely on when they count lines and columns.
std::string document(std::string_view inner = kInner) {
  return std::string(R"({"introduction":)") + std::string(inner) +
         R"(,"nyr_issuer_id":"a1","seat_entitlement_id":"e1","signature_b64":"sig"})";
}

// The record that document() holds.
NyrAuthorizedIntroduction expected_record() { return testing::example_introduction_record(); }

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Only the first match is changed, so the searched text has to be specific enough: ":10," picks
  // issued_at_unix and ":20," picks expires_at_unix.
  const std::size_t at = text.find(from);
  // A search text that is not found means the case itself is broken. ASSERT would need a function
  // returning void, so EXPECT records the failure and the text goes back unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  // Without this check, replace would throw std::out_of_range for npos. The view carries its own
  // length, so a replacement that holds a NUL byte goes in whole.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Objects may list their members in any order and may hold unknown ones, whose values are skipped.
// An array is accepted too, with its values in declaration order: four for the outer record and
// seven for the inner one, and each level may take either form independently of the other. Unknown
// numbers need only be well-formed, so 1e400 or a run of 400 digits does not fail although a
// double cannot hold it.
TEST(IntroductionReaderTest, AcceptedLayoutsReadToTheSameValues) {
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"plain compact", document()},
      {"reverse order with extra members holding objects and arrays",
       R"({"signature_b64":"sig","extra":{"list":[1,{"deep":[null,true]}],"s":"x"},)"
       R"("seat_entitlement_id":"e1","nyr_issuer_id":"a1","introduction":{"nonce":"n1",)"
       R"("expires_at_unix":20,"issued_at_unix":10,"purpose":"establish-contact",)"
       R"("from_seat_id":"s1","introduction_id":"i1","schema":"quorvel-introduction-v1",)"
       R"("more":[[],{}]}})"},
      {"unknown members of every scalar type",
       replaced(document(), R"("nyr_issuer_id")",
                R"("u1":null,"u2":false,"u3":-1.5e3,"u4":"text","u5":18446744073709551616,)"
                R"("nyr_issuer_id")")},
      {"escapes for plain letters and a solidus",
       replaced(replaced(document(), R"("nonce":"n1")", R"("nonce":"\u006e1")"),
                R"("introduction_id":"i1")", R"("introduction_id":"\u00691")")},
      {"indented with CR LF and trailing white space",
       "\r\n\t {\r\n  \"introduction\" : " + std::string(kInner) +
           " ,\n  \"nyr_issuer_id\" : \"a1\",\n  \"seat_entitlement_id\":\"e1\",\n"
           "  \"signature_b64\":\"sig\"\n}\n \t\r\n"},
      {"positional outer record", R"([)" + std::string(kInner) + R"(,"a1","e1","sig"])"},
      {"positional inner and outer records",
       R"([["quorvel-introduction-v1","i1","s1","establish-contact",10,20,"n1"],"a1","e1","sig"])"},
      {"positional inner record in an object",
       document(R"(["quorvel-introduction-v1","i1","s1","establish-contact",10,20,"n1"])")},
      {"unknown members holding numbers beyond the range of a double",
       replaced(replaced(document(), R"("nyr_issuer_id")",
                         R"("u1":1e400,"u2":-1E+400,"u3":)" + std::string(400, '9') +
                             R"(,"u4":[1e999,{"x":-)" + std::string(400, '7') + R"(.5}],)"
                             R"("u5":1e-400,"nyr_issuer_id")"),
                R"("nonce":"n1")", R"("nonce":"n1","u6":123456789e123456789)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(c.json);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a successful read. Stopping here also keeps the next check from dereferencing a failed
    // result.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // Comparing the whole record catches a member that a layout loses or swaps with another,
    // because the example gives the members distinct values.
    EXPECT_EQ(*read, expected_record());
  }
}

// Reading neither trims nor judges the values: an empty introduction_id, a time of 0 and a nonce
// of white space come back as written, and refusing blank texts is left to verification. Each case
// makes the same change twice, once in the JSON text and once in the expected record.
TEST(IntroductionReaderTest, ValuesAreTakenExactlyAsWritten) {
  struct Case {
    const char* name;
    std::string json;
    // The complete inner record after the change, so an unwanted effect on a neighbouring member
    // fails the case as well.
    SecureIntroduction expected_change;
  };
  SecureIntroduction base = expected_record().introduction;
  // Works on a copy of base, so changes do not pile up from one case to the next. The calls happen
  // while the table is being built, so capturing base by reference is enough.
  auto with = [&](auto change) {
    SecureIntroduction changed = base;
    change(changed);
    return changed;
  };
  const Case cases[] = {
      {"empty introduction_id", replaced(document(), R"("i1")", R"("")"),
       with([](SecureIntroduction& s) { s.introduction_id = ""; })},
      {"zero time", replaced(document(), ":10,", ":0,"),
       with([](SecureIntroduction& s) { s.issued_at_unix = 0; })},
      {"largest time", replaced(document(), ":20,", ":18446744073709551615,"),
       with([](SecureIntroduction& s) { s.expires_at_unix = 18446744073709551615u; })},
      {"escaped solidus, quote, backslash and controls",
       replaced(document(), R"("n1")", R"("a\/b\"c\\d\b\f\n\r\t\u0000\u001b")"),
       with([](SecureIntroduction& s) { s.nonce = std::string("a/b\"c\\d\b\f\n\r\t\0\x1b", 14); })},
      {"surrogate pair", replaced(document(), R"("n1")", R"("\ud83d\ude00")"),
       with([](SecureIntroduction& s) { s.nonce = "\xF0\x9F\x98\x80"; })},
      {"raw UTF-8", replaced(document(), R"("s1")", "\"s\xC3\xA9\xE2\x82\xAC\""),
       with([](SecureIntroduction& s) { s.from_seat_id = "s\xC3\xA9\xE2\x82\xAC"; })},
      {"white space only texts", replaced(document(), R"("n1")", R"(" \t ")"),
       with([](SecureIntroduction& s) { s.nonce = " \t "; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(c.json);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // Comparing the inner record is enough here, as no case touches the outer members.
    EXPECT_EQ(read->introduction, c.expected_change);
  }
}

// Where two problems meet, the table fixes which one is named. A repeated nyr_issuer_id is
// reported as a duplicate even though its second value also has the wrong type, and with nonce and
// from_seat_id both gone, from_seat_id is named because it is declared earlier. Times must be
// written as plain unsigned integers, so 5.0, 5e0 and -0 are refused although their values would
// fit.
TEST(IntroductionReaderTest, ProblemsAreNamed) {
  struct Case {
    const char* name;
    // An owning string and not a char pointer, because some inputs hold NUL bytes. Those literals
    // are given with their length, such as 17 for a comma, a NUL and the 15 bytes of the quoted
    // nyr_issuer_id.
    std::string json;
    std::string message;  // expected part of the error message
  } cases[] = {
      // members
      {"duplicate inner member with equal values",
       replaced(document(), R"("nonce":"n1")", R"("nonce":"n1","nonce":"n1")"),
       "duplicate member \"nonce\""},
      {"duplicate outer member",
       replaced(document(), R"("nyr_issuer_id":"a1")", R"("nyr_issuer_id":"a1","nyr_issuer_id":1)"),
       "duplicate member \"nyr_issuer_id\""},
      {"missing outer member", replaced(document(), R"(,"signature_b64":"sig")", ""),
       "missing member \"signature_b64\""},
      {"first missing inner member in declaration order",
       replaced(replaced(document(), R"("nonce":"n1")", R"("x":1)"), R"("from_seat_id":"s1",)", ""),
       "missing member \"from_seat_id\""},
      {"missing introduction", R"({"nyr_issuer_id":"a1","seat_entitlement_id":"e1","signature_b64":"s"})",
       "missing member \"introduction\""},
      // text members
      {"number for a text", replaced(document(), R"("n1")", "1"), "found number, expected a string"},
      {"null for a text", replaced(document(), R"("sig")", "null"), "found null, expected a string"},
      {"boolean for a text", replaced(document(), R"("a1")", "true"), "found boolean, expected a string"},
      {"array for a text", replaced(document(), R"("e1")", "[\"e1\"]"), "found array, expected a string"},
      {"object for a text", replaced(document(), R"("s1")", "{}"), "found object, expected a string"},
      // time members
      {"fraction", replaced(document(), ":10,", ":5.0,"),
       "found floating-point number 5.0, expected an unsigned 64-bit integer"},
      {"exponent", replaced(document(), ":10,", ":5e0,"), "floating-point number 5e0"},
      {"negative", replaced(document(), ":10,", ":-1,"), "found negative integer -1"},
      {"negative zero", replaced(document(), ":10,", ":-0,"), "found negative integer -0"},
      {"above the range", replaced(document(), ":20,", ":18446744073709551616,"),
       "integer 18446744073709551616 (out of range)"},
      {"beyond the range of a double", replaced(document(), ":10,", ":1e400,"),
       "invalid value for \"issued_at_unix\": found floating-point number 1e400, expected an "
       "unsigned 64-bit integer"},
      {"integer beyond the range of a double",
       replaced(document(), ":20,", ":" + std::string(400, '1') + ","),
       "invalid value for \"expires_at_unix\": found integer " + std::string(400, '1') +
           " (out of range), expected an unsigned 64-bit integer"},
      {"number beyond the range of a double for a text", replaced(document(), R"("n1")", "-9e999"),
       "invalid type for \"nonce\": found number, expected a string"},
      {"number in a string", replaced(document(), ":10,", ":\"10\","),
       "found string \"10\", expected an unsigned 64-bit integer"},
      {"null time", replaced(document(), ":20,", ":null,"), "found null, expected an unsigned"},
      {"object time", replaced(document(), ":20,", ":{},"), "found object, expected an unsigned"},
      // record shapes
      {"introduction as a string", document("\"intro\""),
       "found string, expected a SecureIntroduction"},
      {"top level string", "\"intro\"", "found string, expected a NyrAuthorizedIntroduction"},
      {"top level number", "42", "found number, expected a NyrAuthorizedIntroduction"},
      {"top level null", " null ", "found null, expected a NyrAuthorizedIntroduction"},
      {"positional outer record too short", R"([)" + std::string(kInner) + R"(,"a1","e1"])",
       "invalid length 3, expected an array of 4 values"},
      {"positional inner record too short",
       document(R"(["quorvel-introduction-v1","i1","s1","establish-contact",10,20])"),
       "invalid length 6, expected an array of 7 values"},
      {"positional outer record too long",
       R"([)" + std::string(kInner) + R"(,"a1","e1","sig","more"])", "trailing characters"},
      {"positional inner record too long",
       document(R"(["quorvel-introduction-v1","i1","s1","establish-contact",10,20,"n1",{}])"),
       "trailing characters"},
      {"empty array", "[]", "invalid length 0"},
      // after the value
      {"second value", document() + " {}", "trailing characters"},
      {"NUL byte and more after the value", document() + std::string(1, '\0') + "junk",
       "trailing characters"},
      {"NUL byte alone after the value", document() + std::string(1, '\0'), "trailing characters"},
      {"garbage after the value", document() + "\nx", "trailing characters"},
      {"comma after the value", document() + ",", "trailing characters"},
      // syntax
      {"empty input", "", "unexpected end of input"},
      {"NUL byte between members",
       replaced(document(), R"(,"nyr_issuer_id")", std::string(",\0\"nyr_issuer_id\"", 17)),
       "syntax error while parsing object key - invalid literal; last read: '<U+0000>'"},
      {"NUL byte before a value", replaced(document(), R"(:"a1")", std::string(":\0\"a1\"", 6)),
       "invalid literal; last read: '<U+0000>'"},
      {"NUL byte as the whole input", std::string(1, '\0'), "invalid literal"},
      {"NUL byte in a string", replaced(document(), R"("n1")", std::string("\"n\0\"", 4)),
       "control character U+0000 (NUL)"},
      {"white space only", " \n\t", "unexpected end of input"},
      {"byte-order mark", "\xEF\xBB\xBF" + document(), "byte-order mark"},
      {"unterminated object", document().substr(0, 40), "syntax error"},
      {"missing comma", replaced(document(), R"(,"nyr_issuer_id")", R"( "nyr_issuer_id")"),
       "syntax error"},
      {"invalid escape", replaced(document(), R"("n1")", R"("n\x1")"), "invalid string"},
      {"control character in a string", replaced(document(), R"("n1")", "\"n\x01\""),
       "control character"},
      {"tab in a string", replaced(document(), R"("n1")", "\"n\t1\""), "control character"},
      {"invalid UTF-8 in a text", replaced(document(), R"("s1")", "\"s\xC3\x28\""),
       "ill-formed UTF-8"},
      {"invalid UTF-8 in a skipped member", replaced(document(), "{\"introduction\"",
                                                     "{\"x\":\"\xFF\",\"introduction\""),
       "ill-formed UTF-8"},
      {"overlong UTF-8", replaced(document(), R"("s1")", "\"\xC0\xAF\""), "ill-formed UTF-8"},
      {"encoded surrogate in UTF-8", replaced(document(), R"("s1")", "\"\xED\xA0\x80\""),
       "ill-formed UTF-8"},
      {"lone surrogate escape", replaced(document(), R"("n1")", R"("\ud800")"), "surrogate"},
      {"non-ASCII byte outside strings", document() + "\xFF", "trailing characters"},
      {"comment", replaced(document(), R"("nyr_issuer_id")", R"(/* c */ "nyr_issuer_id")"),
       "syntax error"},
      {"single quotes", replaced(document(), R"("a1")", "'a1'"), "syntax error"},
      {"leading zero", replaced(document(), ":10,", ":010,"), "syntax error"},
      {"plus sign", replaced(document(), ":10,", ":+10,"), "syntax error"},
      {"hexadecimal", replaced(document(), ":10,", ":0x10,"), "syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(c.json);
    // The checks below read error(), so an input that is wrongly accepted has to end the test
    // here.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::Json);
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
    // A position is required even for problems of the whole input, such as an empty text. The
    // exact numbers are checked in ProblemsArePlacedByLineAndColumn.
    EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    // The parser library's own error names and numbers mean nothing to the operator.
    EXPECT_EQ(read.error().message.find("json.exception"), std::string::npos);
    // Numbers such as 1e400 or 400 digits have to be reported as a wrong value or type for their
    // member, not as a conversion that failed.
    EXPECT_EQ(read.error().message.find("overflow"), std::string::npos);
  }
}

// Line and column: the line counted from 1, the column counting the bytes of that line up to and
// including the one where the problem was detected.
TEST(IntroductionReaderTest, ProblemsArePlacedByLineAndColumn) {
  const std::string pretty_head = "{\n  \"introduction\": " + std::string(kInner) + ",\n";
  // In the wrong type case, two spaces, the 15 bytes of the quoted name, the colon and a space
  // fill columns 1 to 19, so 1234 ends at column 23. The end of input case holds 16 bytes and is
  // reported at column 17, one past the last byte.
  struct Case {
    const char* name;
    std::string json;
    // The text the message must end with. An empty one would match any message, which is why the
    // number case gets its real position before the loop runs.
    std::string position;
  } cases[] = {
      {"duplicate, at the end of the repeated name",
       pretty_head + "  \"nyr_issuer_id\": \"a1\", \"nyr_issuer_id\": \"a2\"\n}",
       // line 3: 2 spaces, "nyr_issuer_id": "a1", then the second name ends at byte 40
       "at line 3, column 40"},
      {"missing, at the closing brace",
       pretty_head + "  \"nyr_issuer_id\": \"a1\",\n  \"seat_entitlement_id\": \"e1\"\n}",
       "at line 5, column 1"},
      {"wrong type, at the end of the value",
       pretty_head + "  \"nyr_issuer_id\": 1234,\n", "at line 3, column 23"},
      {"number followed directly by a brace",
       replaced(document(), R"("nonce":"n1")", R"("nonce":7)"), ""},
      {"syntax error", "{\n\"a\":}", "at line 2, column 5"},
      {"trailing characters, at their first byte", document() + "\n\n   x", "at line 3, column 4"},
      {"end of input", "{\"introduction\":", "at line 1, column 17"},
      {"NUL byte after the value, at the NUL", document() + "\n " + std::string(1, '\0') + "x",
       "at line 2, column 2"},
      {"NUL byte inside the value, at the NUL", std::string("{\n  \0}", 6), "at line 2, column 3"},
      {"number beyond the range of a double, at its end",
       pretty_head + "  \"nyr_issuer_id\": 1e400,\n", "at line 3, column 24"},
  };
  // The number case: the value 7 ends at the byte before '}' of the inner object.
  const std::string number_doc = cases[3].json;
  // The index 3 is the place of the number case in the table, so it has to follow when cases are
  // moved or inserted before it. find gives the zero-based index of the colon; the 7 is one byte
  // further and columns count from 1, hence + 2: a colon at index 50 puts the 7 at index 51, which
  // is column 52.
  cases[3].position = "at line 1, column " + std::to_string(number_doc.find(":7}") + 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(c.json);
    ASSERT_FALSE(read.has_value());
    // The position has to close the message. A plain search would let "column 4" be satisfied by
    // "column 40".
    EXPECT_TRUE(read.error().message.ends_with(c.position)) << read.error().message;
  }
}

TEST(IntroductionReaderTest, EveryTruncationFails) {
  const std::string pretty = "{\n  \"introduction\": " + std::string(kInner) +
                             ",\n  \"nyr_issuer_id\": \"a\\u00e91\",\n  \"seat_entitlement_id\": "
                             "\"e1\",\n  \"signature_b64\": \"sig\"\n}";
  // Starts with the empty input and stops one byte short of the full text, which is checked after
  // the loop.
  for (std::size_t length = 0; length < pretty.size(); ++length) {
    SCOPED_TRACE(length);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(pretty.substr(0, length));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ErrorKind::Json);
  }
  // Shows that the failures in the loop came from the cuts and not from a mistake in the text
  // itself.
  EXPECT_TRUE(read_nyr_introduction(pretty).has_value());
}

TEST(IntroductionReaderTest, DeepNestingNeitherCrashesNorMisleads) {
  // Deep enough that a reader calling itself once for each level would risk running out of stack.
  constexpr std::size_t kDepth = 200000;
  const std::string open(kDepth, '['), close(kDepth, ']');
  // Deep but complete inside an unknown member: skipped like any other value.
  const std::string skipped = replaced(document(), R"("nyr_issuer_id")", "\"deep\":" + open + close +
                                                                            ",\"nyr_issuer_id\"");
  const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(skipped);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, expected_record());
  // Unterminated nesting, inside a member and at the top level.
  EXPECT_FALSE(read_nyr_introduction(document().substr(0, 20) + "\"x\":" + open).has_value());
  EXPECT_FALSE(read_nyr_introduction(open).has_value());
  // An object must go on with a member name or its closing brace, so this text is malformed from
  // the second brace on.
  EXPECT_FALSE(read_nyr_introduction(std::string(kDepth, '{')).has_value());
}

TEST(IntroductionReaderTest, OversizedValuesAreRead) {
  // 4 << 20 is 4194304, so this value is 4 MiB long; the test expects no length limit at that
  // size.
  const std::string big(4 << 20, 'n');
  const Result<NyrAuthorizedIntroduction> read =
      read_nyr_introduction(replaced(document(), R"("n1")", "\"" + big + "\""));
  ASSERT_TRUE(read.has_value());
  // Comparing the sizes and not the texts keeps a failure from printing megabytes.
  EXPECT_EQ(read->introduction.nonce.size(), big.size());
  // A huge unknown member and a huge number are skipped or refused without trouble.
  EXPECT_TRUE(read_nyr_introduction(
                  replaced(document(), R"("nyr_issuer_id")", "\"x\":\"" + big + "\",\"nyr_issuer_id\""))
                  .has_value());
  // In a time member the range of the number counts, unlike in a skipped member, so these 100000
  // digits have to be refused.
  EXPECT_FALSE(read_nyr_introduction(replaced(document(), ":10,", ":" + std::string(100000, '9') + ","))
                   .has_value());
}

// Random single-byte changes, insertions and deletions of a valid document: every result is
// either a record or a Json error; the sanitizer build watches for anything worse.
TEST(IntroductionReaderTest, MutatedDocumentsNeverCrash) {
  const std::string base = document();
  // The fixed seed gives the same changes in each run, so a failure in some round can be repeated.
  std::uint32_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the growing product is no problem.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a short period, and the callers use the result
    // modulo 3 or masked to one byte, so the lowest eight bits are dropped.
    return state >> 8;
  };
  int successes = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string mutated = base;
    const int edits = 1 + static_cast<int>(next() % 3);
    // Deletions shorten the text, and the check for emptiness guards the modulo in the next
    // statement against a zero size.
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      // The position is below the size, so indexing and erasing stay in bounds, and an insertion
      // lands before an existing byte, not after the last one.
      const std::size_t at = next() % mutated.size();
      switch (next() % 3) {
        case 0: mutated[at] = static_cast<char>(next() & 0xFF); break;
        case 1: mutated.insert(at, 1, static_cast<char>(next() & 0xFF)); break;
        default: mutated.erase(at, 1); break;
      }
    }
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(mutated);
    // The values of a record that was read are not compared, since a change inside a text or a
    // number can leave a valid document with other contents.
    if (read) {
      ++successes;
    } else {
      ASSERT_EQ(read.error().kind, ErrorKind::Json);
    }
  }
  // Some mutations only touch the values, so a few survive; most must be refused.
  EXPECT_LT(successes, 20000);
}

}  // namespace
}  // namespace quorvel
