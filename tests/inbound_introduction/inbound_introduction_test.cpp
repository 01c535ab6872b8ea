// Present, accept and decline on a fake file system and environment, with introductions signed
// by the development authority (the built-in key of the development build).
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "inbound_introduction/inbound_introduction.h"
#include "support/fake_platform.h"
#include "support/test_authority.h"

namespace quorvel {
namespace {

using testing::FakePlatform;
using testing::FileOperation;
using testing::TestAuthority;

// Presents, accepts and declines introduction files on a fake platform and judges the outcome by
// the returned Result and by what the fake file store holds afterwards. The fixture describes one
// console seat with its data root and can put signed introductions under /in. Tests that need
// another environment build a second FakePlatform and copy the signed file into it, so cases do
// not affect one another. Contacts are named by a hash of who meets whom and through which
// introduction, and several tests pin that name because the refusal of duplicates rests on it.
constexpr std::uint64_t kFarFuture = std::numeric_limits<std::uint64_t>::max();
// This is the LOCALAPPDATA value set by the fixture, "/data", followed by the store's own folders;
// change the two together.
const std::filesystem::path kContacts = "/data/Quorvel/Contacts";

class InboundIntroductionTest : public ::testing::Test {
 protected:
  // Accepting needs both variables, the data root for the store and the seat id for the local side
  // of the contact. AcceptFailuresWriteNothing takes them away one at a time.
  InboundIntroductionTest() {
    fake.environment.set("LOCALAPPDATA", "/data");
    fake.environment.set("QUORVEL_SEAT_ID", "console-1");
  }

  // Stores a signed introduction of `seat` as /in/<name> and returns the path.
  std::filesystem::path add_introduction(const std::string& name, std::string_view seat = "intercom-7",
                                         std::string_view id = "intro-1", int indent = -1,
                                         std::uint64_t expires = kFarFuture) {
    // The default expiry is the largest 64-bit value, so a record counts as unexpired whatever the
    // real clock says. Only a test that passes its own `expires` gets a lapsed one.
    const NyrAuthorizedIntroduction record =
        authority.signed_copy(testing::make_introduction(seat, 1000, expires, id));
    // The signature is made on the record before the JSON text is written, so another indent gives
    // other file bytes but the same signed content.
    const std::filesystem::path path = "/in/" + name;
    fake.files.add_file(path, testing::introduction_json(record, indent));
    return path;
  }

  // Counts only files lying directly in the contacts folder; each comparison adds 0 or 1. It looks
  // at the fixture's own fake, not at a second platform a test has built.
  std::size_t contact_files() const {
    std::size_t count = 0;
    for (const auto& [path, content] : fake.files.files()) count += path.parent_path() == kContacts;
    return count;
  }

  // Must stay declared before `platform`, which is initialised from it. GoogleTest builds a new
  // fixture for each test, so files, environment and call counts start afresh.
  FakePlatform fake;
  // Made before the constructor body sets the environment, so the tests depend on it seeing
  // changes made to `fake` later.
  Platform platform = fake.platform();
  TestAuthority authority = TestAuthority::from_pem_file(QUORVEL_DEVELOPMENT_KEY_FILE);
};

// Three files hold one introduction in different bytes: compact, indented, and compact with a line
// feed added. All verify, and the first two give equal records, yet the digests differ, because
// the fingerprint is taken over the file's bytes and not over the parsed record.
TEST_F(InboundIntroductionTest, PresentReadsVerifiesAndFingerprints) {
  const std::filesystem::path compact = add_introduction("compact.json");
  const std::filesystem::path pretty = add_introduction("pretty.json", "intercom-7", "intro-1", 2);
  fake.files.add_file("/in/with-lf.json", *fake.files.file(compact) + "\n");

  const Result<PresentedIntroduction> a = present_introduction(platform, compact);
  const Result<PresentedIntroduction> b = present_introduction(platform, pretty);
  const Result<PresentedIntroduction> c = present_introduction(platform, "/in/with-lf.json");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->authorized_introduction.introduction.from_seat_id, "intercom-7");
  EXPECT_EQ(a->introduction_path, compact);
  // SHA-256 gives 32 bytes, hence 64 hex digits; the next check also fixes them as lower case.
  EXPECT_EQ(a->introduction_sha256.size(), 64u);
  EXPECT_EQ(a->introduction_sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a->authorized_introduction, b->authorized_introduction);
  EXPECT_NE(a->introduction_sha256, b->introduction_sha256);
  EXPECT_NE(a->introduction_sha256, c->introduction_sha256);
  // Files planted with add_file are not counted as writes, so zero here means that presenting
  // wrote nothing.
  EXPECT_EQ(fake.files.write_calls(), 0u);
}

// Each bad file goes through present, decline and accept, and the three must return equal errors.
// Callers can therefore handle a bad introduction alike whichever action met it.
TEST_F(InboundIntroductionTest, PresentFailures) {
  // An expiry of 2000 in Unix time is long past, while the signature itself is good, so only the
  // validity period can fail.
  add_introduction("expired.json", "intercom-7", "intro-1", -1, 2000);
  std::string tampered = *fake.files.file(add_introduction("good.json"));
  // The replacement has the same ten characters' length and the text stays well-formed JSON, so
  // the failure has to come from the signature and not from parsing.
  tampered.replace(tampered.find("intercom-7"), 10, "intercom-8");
  fake.files.add_file("/in/tampered.json", tampered);
  fake.files.add_file("/in/not-json.json", "{\"introduction\":");
  // The last argument limits the failure to paths containing "locked"; without it the other cases
  // would fail on reading too.
  fake.files.inject_failure(FileOperation::ReadFile, std::make_error_code(std::errc::permission_denied),
                            "locked");
  fake.files.add_file("/in/locked.json", "{}");
  struct Case {
    std::filesystem::path path;
    ErrorKind kind;
    std::string message;  // expected part
  } cases[] = {
      {"/in/missing.json", ErrorKind::Io, "No such file or directory"},
      {"/in/locked.json", ErrorKind::Io, "Permission denied"},
      {"/in", ErrorKind::Io, "Is a directory"},
      {"/in/not-json.json", ErrorKind::Json, "unexpected end of input"},
      {"/in/expired.json", ErrorKind::Other, "REMOTE_INTRODUCTION_VERIFY_FAILED:Introduction(Expired)"},
      {"/in/tampered.json", ErrorKind::Other, "REMOTE_INTRODUCTION_VERIFY_FAILED:InvalidSignature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<PresentedIntroduction> presented = present_introduction(platform, c.path);
    ASSERT_FALSE(presented);
    EXPECT_EQ(presented.error().kind, c.kind);
    // Only a part of the message is compared, so the wording around it may vary.
    EXPECT_NE(presented.error().message.find(c.message), std::string::npos)
        << presented.error().message;
    const Result<PresentedIntroduction> declined = decline_introduction(platform, c.path);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error(), presented.error());
    const Result<AcceptedContact> accepted = accept_introduction(platform, c.path);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), presented.error());
  }
  // This covers the accept calls as well: an introduction that fails to read, parse or verify
  // never gets as far as the store.
  EXPECT_EQ(fake.files.write_calls(), 0u);
}

TEST_F(InboundIntroductionTest, AcceptStoresTheContactFile) {
  const std::filesystem::path path = add_introduction("intro.json");
  // Presenting first gives the digest separately, so the one accept records can be compared with
  // it.
  const Result<PresentedIntroduction> presented = present_introduction(platform, path);
  const Result<AcceptedContact> accepted = accept_introduction(platform, path);
  ASSERT_TRUE(accepted) << accepted.error().message;
  const ContactRelationship& contact = accepted->relationship;
  // "contact-" and the first 32 hex digits of SHA-256("console-1\nintercom-7\nintro-1").
  EXPECT_EQ(contact.relationship_id, "contact-ac03b0c048e91bed476b89a6e92eb6f8");
  EXPECT_EQ(accepted->path, kContacts / "contact-ac03b0c048e91bed476b89a6e92eb6f8.json");
  EXPECT_EQ(contact.source_introduction_sha256, presented->introduction_sha256);
  const std::optional<std::string> stored = fake.files.file(accepted->path);
  ASSERT_TRUE(stored);
  // The whole text is pinned: field order, two-space indent and final line feed. The acceptance
  // time is taken from the returned contact, as it comes from the clock and cannot be a constant.
  EXPECT_EQ(*stored,
            "{\n"
            "  \"schema\": \"quorvel-contact-relationship-v1\",\n"
            "  \"relationship_id\": \"contact-ac03b0c048e91bed476b89a6e92eb6f8\",\n"
            "  \"local_seat_id\": \"console-1\",\n"
            "  \"remote_seat_id\": \"intercom-7\",\n"
            "  \"remote_seat_entitlement_id\": \"entitlement-intercom-7\",\n"
            "  \"source_introduction_id\": \"intro-1\",\n"
            "  \"source_introduction_sha256\": \"" +
                presented->introduction_sha256 +
                "\",\n"
                "  \"accepted_at_unix\": " +
                std::to_string(contact.accepted_at_unix) +
                "\n"
                "}\n");
}

// The identifier depends on the local seat, the remote seat and the introduction id. The test
// changes one of these at a time: "intro-2" for "intro-1", then "console-2" for "console-1".
TEST_F(InboundIntroductionTest, RelationshipIdentifiers) {
  add_introduction("a.json", "intercom-7", "intro-1");
  add_introduction("b.json", "intercom-7", "intro-2");
  const Result<AcceptedContact> a = accept_introduction(platform, "/in/a.json");
  const Result<AcceptedContact> b = accept_introduction(platform, "/in/b.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->relationship.relationship_id, "contact-823d4803ff8a6eae1dfd9132655d70d6");
  // Two introductions from the same remote seat make two contacts, since the introduction id is
  // part of the hash.
  EXPECT_EQ(contact_files(), 2u);

  // The same introduction on another console seat.
  FakePlatform other;
  other.environment.set("LOCALAPPDATA", "/data");
  other.environment.set("QUORVEL_SEAT_ID", "console-2");
  // The same signed bytes are copied over, so the local seat is the only thing that differs.
  other.files.add_file("/in/a.json", *fake.files.file("/in/a.json"));
  const Result<AcceptedContact> elsewhere = accept_introduction(other.platform(), "/in/a.json");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->relationship.relationship_id, "contact-c99d44b26c2d0cd522705024e0d822c1");
}

// The indented file has a different digest but the same seats and introduction id, so it leads to
// the same contact file name. Both repeats therefore end in file_exists instead of adding a second
// contact.
TEST_F(InboundIntroductionTest, AcceptingTwiceFailsAndKeepsTheFirstFile) {
  add_introduction("compact.json");
  add_introduction("pretty.json", "intercom-7", "intro-1", 4);
  const Result<AcceptedContact> first = accept_introduction(platform, "/in/compact.json");
  ASSERT_TRUE(first);
  const std::string stored = *fake.files.file(first->path);
  for (const char* again : {"/in/compact.json", "/in/pretty.json"}) {
    SCOPED_TRACE(again);
    const Result<AcceptedContact> second = accept_introduction(platform, again);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::Io);
    EXPECT_EQ(second.error().code, std::make_error_code(std::errc::file_exists));
    // The stored text still carries the digest of the compact file, even after the indented one
    // was tried.
    EXPECT_EQ(*fake.files.file(first->path), stored);
  }
  EXPECT_EQ(contact_files(), 1u);
}

// Every case starts from a complete environment that its `setup` then spoils, so each expected
// error has one cause.
TEST_F(InboundIntroductionTest, AcceptFailuresWriteNothing) {
  // The sender has the fixture's own seat id, which makes this an introduction to oneself.
  add_introduction("self.json", "console-1");
  add_introduction("other.json");
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    const char* path;
    std::string message;
  } cases[] = {
      {"self-contact", [](FakePlatform&) {}, "/in/self.json", "SELF_CONTACT_NOT_PERMITTED"},
      {"self-contact differs only by case: not refused here, but LOCALAPPDATA is unset",
       [](FakePlatform& f) {
         // A self-contact error in this case would mean that "Console-1" and "console-1" had been
         // taken for one seat.
         f.environment.set("QUORVEL_SEAT_ID", "Console-1");
         f.environment.unset("LOCALAPPDATA");
       },
       "/in/self.json", "LOCALAPPDATA_NOT_AVAILABLE"},
      {"seat id unset", [](FakePlatform& f) { f.environment.unset("QUORVEL_SEAT_ID"); },
       "/in/other.json", "LOCAL_SEAT_ID_NOT_AVAILABLE"},
      {"seat id blank", [](FakePlatform& f) { f.environment.set("QUORVEL_SEAT_ID", " \t"); },
       "/in/other.json", "LOCAL_SEAT_ID_NOT_AVAILABLE"},
      {"LOCALAPPDATA unset", [](FakePlatform& f) { f.environment.unset("LOCALAPPDATA"); },
       "/in/other.json", "LOCALAPPDATA_NOT_AVAILABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.environment.set("LOCALAPPDATA", "/data");
    local.environment.set("QUORVEL_SEAT_ID", "console-1");
    local.files.add_file(c.path, *fake.files.file(c.path));
    // Runs after the two defaults are set, so that its changes win.
    c.setup(local);
    const Result<AcceptedContact> accepted = accept_introduction(local.platform(), c.path);
    ASSERT_FALSE(accepted);
    // Compares the whole error, including the empty system code: these refusals do not come from
    // the file system.
    EXPECT_EQ(accepted.error(), (Error{ErrorKind::Other, c.message, {}}));
    EXPECT_EQ(local.files.write_calls(), 0u);
    // Not even the top folder may appear, so the refusal has to come before any folder is created.
    EXPECT_FALSE(local.files.exists("/data/Quorvel"));
    // Declining needs neither the seat nor the store.
    EXPECT_TRUE(decline_introduction(local.platform(), c.path));
  }
}

TEST_F(InboundIntroductionTest, FileSystemFailuresPassThrough) {
  const std::filesystem::path path = add_introduction("intro.json");
  {
    FakePlatform local;
    local.environment = fake.environment;
    local.files.add_file(path, *fake.files.file(path));
    // Folder creation fails here, and its error code has to reach the caller unchanged.
    local.files.inject_failure(FileOperation::CreateDirectories,
                               std::make_error_code(std::errc::read_only_file_system));
    const Result<AcceptedContact> accepted = accept_introduction(local.platform(), path);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().code, std::make_error_code(std::errc::read_only_file_system));
  }
  {
    FakePlatform local;
    local.environment = fake.environment;
    local.files.add_file(path, *fake.files.file(path));
    // Models a disk that fills up once the file already exists, the case in which an incomplete
    // contact could stay behind.
    local.files.inject_failure(FileOperation::WriteNewFile,
                               std::make_error_code(std::errc::no_space_on_device), "Contacts",
                               /*after_create=*/true);
    const Result<AcceptedContact> accepted = accept_introduction(local.platform(), path);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().kind, ErrorKind::Io);
    EXPECT_EQ(accepted.error().code, std::make_error_code(std::errc::no_space_on_device));
    // No incomplete file is left, so accepting again once there is room stores the contact.
    const std::filesystem::path contact = kContacts / "contact-ac03b0c048e91bed476b89a6e92eb6f8.json";
    EXPECT_FALSE(local.files.exists(contact));
    // Stands for space becoming free. A leftover file would make the next accept fail with
    // file_exists, so its success also proves the clean-up.
    local.files.clear_failures();
    const Result<AcceptedContact> again = accept_introduction(local.platform(), path);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->path, contact);
    EXPECT_TRUE(local.files.exists(contact));
  }
}

// Declining reads and verifies like presenting and hands back the introduction, but keeps no
// record of the refusal.
TEST_F(InboundIntroductionTest, DeclineStoresNothing) {
  const std::filesystem::path path = add_introduction("intro.json");
  const Result<PresentedIntroduction> declined = decline_introduction(platform, path);
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->authorized_introduction.introduction.introduction_id, "intro-1");
  EXPECT_EQ(fake.files.write_calls(), 0u);
}

}  // namespace
}  // namespace quorvel
