// scan_intercom on fake platform services: the consent box's caption and text, answers other
// than Yes and No, and the failures of the inbound store, with the real verification underneath.
#include <gtest/gtest.h>

#include <ctime>

#include "operator_introduction/operator_introduction.h"
#include "qr_images.h"
#include "support/fake_platform.h"
#include "support/test_authority.h"

namespace quorvel {
namespace {

using testing::FakeFrame;
using testing::FakePlatform;
using testing::TestImage;

constexpr const char* kLocalSeat = "seat-operator-unit";
const std::filesystem::path kRoot = "/users/operator/AppData/Local";

class ScanIntercomTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with a camera and variables that let a scan
  // succeed, and then changes only what it needs.
  void SetUp() override { prepare(fakes_); }

  // The environment, and a camera showing a valid introduction of an intercom.
  void prepare(FakePlatform& fakes) {
    // Also resets introduction_, so after a second call the expected text is that of the platform
    // prepared last. The signature is made with the development key because the real verification
    // runs on it. The validity runs from 10 seconds ago to 600 seconds ahead, so a test must scan
    // soon after this call.
    fakes.environment.set("LOCALAPPDATA", kRoot.string());
    fakes.environment.set("QUORVEL_SEAT_ID", kLocalSeat);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const testing::TestAuthority authority =
        testing::TestAuthority::from_pem_file(QUORVEL_DEVELOPMENT_KEY_FILE);
    introduction_ = testing::introduction_json(authority.signed_copy(
        testing::make_introduction("intercom-unit-3", now - 10, now + 600, "intro-unit-3")));
    TestImage picture(400, 400);
    draw_symbol(picture, *encode_qr_text(introduction_), 20, 20, 4);
    // One frame is enough for repeated scans, because each opened camera starts again at the first
    // frame.
    fakes.cameras.frames = {FakeFrame{400, 400, FrameFormat::Gray, picture.pixels}};
  }

  // The sink keeps appending, so lines_ holds the output of every scan made on this platform so
  // far, not just the last one.
  Status scan(FakePlatform& fakes) {
    Status result = scan_intercom(fakes.platform());
    lines_ = fakes.status.written();
    return result;
  }
  Status scan() { return scan(fakes_); }

  // Looks only in fakes_, so it says nothing about a platform a test creates for itself. The
  // parent must match exactly; files in deeper folders are not counted.
  std::vector<std::filesystem::path> scan_files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& [path, content] : fakes_.files.files()) {
      if (path.parent_path() == kRoot / "Quorvel" / "Introductions" / "Inbound") found.push_back(path);
    }
    return found;
  }

  FakePlatform fakes_;
  std::string introduction_;
  std::string lines_;
};

TEST_F(ScanIntercomTest, ConsentBoxAsksWithCaptionAndText) {
  fakes_.user_interface.answer = kAnswerNo;
  // Declining is a normal outcome: the scan returns success and reports the refusal in its status
  // lines.
  const Status scanned = scan();
  ASSERT_TRUE(scanned.has_value()) << scanned.error().message;
  ASSERT_EQ(fakes_.user_interface.questions.size(), 1u);
  EXPECT_EQ(fakes_.user_interface.questions[0].caption, "Quorvel");
  EXPECT_EQ(fakes_.user_interface.questions[0].text,
            "Verified Quorvel introduction.\n\nFrom seat:\nintercom-unit-3\n\nIntroduction:\n"
            "intro-unit-3\n\nAccept this contact?");
  EXPECT_EQ(lines_,
            "SCAN_INTERCOM=START\nCAMERA_QR_SCAN=START\nCAMERA_STREAM_OPEN=PASS\n"
            "QR_PAYLOAD_DECODED=PASS\nREMOTE_INTRODUCTION_VERIFIED=TRUE\n"
            "REMOTE_SEAT_ID=intercom-unit-3\nINTRODUCTION_ID=intro-unit-3\n"
            "CONTACT_RELATIONSHIP_ESTABLISHED=FALSE\nINTRODUCTION_DECLINED=TRUE\n"
            "SCAN_INTERCOM_DECLINE=PASS\n");
  // The decoded text is kept byte for byte, even though the contact was declined.
  ASSERT_EQ(scan_files().size(), 1u);
  EXPECT_EQ(*fakes_.files.file(scan_files()[0]), introduction_);
}

TEST_F(ScanIntercomTest, AnswersOtherThanYesAndNoAreInvalid) {
  for (const int answer : {0, 1, 2, -1}) {
    SCOPED_TRACE(answer);
    fakes_.user_interface.answer = answer;
    const Status scanned = scan();
    ASSERT_FALSE(scanned.has_value());
    // The number is appended in decimal, so answer -1 must give "ACCEPT_DIALOG_RESULT_INVALID:-1".
    EXPECT_EQ(scanned.error(), (Error{ErrorKind::Other, "ACCEPT_DIALOG_RESULT_INVALID:" + std::to_string(answer), {}}));
    EXPECT_FALSE(fakes_.files.is_directory(kRoot / "Quorvel" / "Contacts"));
  }
  // Each scan stored its own file.
  EXPECT_EQ(scan_files().size(), 4u);
}

TEST_F(ScanIntercomTest, InboundStoreFailuresEndTheScanBeforeTheBox) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    ErrorKind kind;
    // Null means that only the error kind is compared.
    const char* message;  // exact for message errors
  } cases[] = {
      {"LOCALAPPDATA not set", [](FakePlatform& f) { f.environment.unset("LOCALAPPDATA"); },
       ErrorKind::Other, "LOCALAPPDATA_NOT_AVAILABLE"},
      {"inbound folder cannot be made",
       [](FakePlatform& f) {
         f.files.inject_failure(testing::FileOperation::CreateDirectories,
                                std::make_error_code(std::errc::permission_denied));
       },
       ErrorKind::Io, nullptr},
      {"scan file cannot be written",
       [](FakePlatform& f) {
         // Fails only paths containing "scan-", and only after the fake's checks for an existing
         // file and a parent folder have passed.
         f.files.inject_failure(testing::FileOperation::WriteNewFile,
                                std::make_error_code(std::errc::no_space_on_device), "scan-", true);
       },
       ErrorKind::Io, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case keeps an unset variable or injected failure from reaching the
    // next one.
    FakePlatform fakes;
    prepare(fakes);
    // Must follow prepare, which would otherwise set LOCALAPPDATA again.
    c.arrange(fakes);
    const Status scanned = scan(fakes);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().kind, c.kind);
    if (c.message != nullptr) {
      EXPECT_EQ(scanned.error().message, c.message);
    }
    EXPECT_TRUE(fakes.user_interface.questions.empty());
    // The output stops before REMOTE_INTRODUCTION_VERIFIED, which shows that the scan text is
    // stored before verification is reported.
    EXPECT_EQ(lines_,
              "SCAN_INTERCOM=START\nCAMERA_QR_SCAN=START\nCAMERA_STREAM_OPEN=PASS\n"
              "QR_PAYLOAD_DECODED=PASS\n");
    // The count drops when a camera object is destroyed, so zero proves that the failed scan
    // released it.
    EXPECT_EQ(fakes.cameras.open_now, 0);
  }
}

}  // namespace
}  // namespace quorvel
