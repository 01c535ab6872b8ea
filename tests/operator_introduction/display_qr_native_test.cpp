// display_qr_native with a recording window: the bitmap beside the introduction, the window's
// size and title, the status lines, and the failures before and after the window.
#include <gtest/gtest.h>

#include "file_bytes.h"
#include "operator_introduction/operator_introduction.h"
#include "operator_introduction/qr_bitmap.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::FakeUserInterface;
using testing::TempDir;

// The newline at the end belongs to the content: the symbol is made from the file's text as it
// stands, without trimming.
constexpr const char* kIntroduction = "{\"introduction\":{\"introduction_id\":\"intro-1\"}}\n";

class DisplayQrNativeTest : public ::testing::Test {
 protected:
  // The sink collects lines over the whole test, so the length before the call marks where this
  // display's lines begin.
  Status display(const std::filesystem::path& json) {
    // Only this display's lines.
    const std::size_t before = fakes_.status.written().size();
    Status result = display_qr_native(platform_, json);
    lines_ = fakes_.status.written().substr(before);
    return result;
  }

  TempDir folder_;
  // Members are built in the order of their declaration. The fakes must come before the reference
  // below and before platform_, which are both initialised from them.
  testing::FakePlatform fakes_;
  FakeUserInterface& user_interface_ = fakes_.user_interface;
  // The real file system: the bitmap is read back from the folder.
  Platform platform_{system_file_system(), fakes_.environment, fakes_.user_interface,
                     fakes_.cameras,       fakes_.http,        *fakes_.qr_scanner,
                     fakes_.call_runner,   fakes_.status};
  std::string lines_;
};

TEST_F(DisplayQrNativeTest, ShowsTheStoredBitmapUntilClosed) {
  const std::filesystem::path json = folder_.path() / "intro-1.json";
  testing::write_bytes(json, kIntroduction);
  // The bitmap goes into the introduction's folder, with .native-qr.bmp in place of .json.
  const std::filesystem::path bitmap = folder_.path() / "intro-1.native-qr.bmp";

  const Status shown = display(json);
  ASSERT_TRUE(shown.has_value()) << shown.error().message;
  EXPECT_EQ(lines_, "NATIVE_QR_WINDOW=OPEN\nBROWSER_REQUIRED=FALSE\nNATIVE_QR_WINDOW=CLOSED\n");
  ASSERT_EQ(user_interface_.windows.size(), 1u);
  // The expected side and bytes come from the same encoder and bitmap functions. What is tested is
  // that the display passes their results on unchanged, not the encoding itself.
  const QrSymbol symbol = *encode_qr_text(kIntroduction);
  const int side = qr_bitmap_geometry(symbol.size())->side;
  EXPECT_EQ(user_interface_.windows[0].bitmap_path, bitmap);
  EXPECT_EQ(user_interface_.windows[0].side, side);
  EXPECT_EQ(user_interface_.windows[0].title, "Quorvel - Scan this QR");
  // The window showed the whole bitmap file, which stays afterwards.
  EXPECT_EQ(testing::read_bytes(bitmap), *qr_bitmap_file(symbol));
}

TEST_F(DisplayQrNativeTest, SecondDisplayFailsBecauseTheBitmapExists) {
  const std::filesystem::path json = folder_.path() / "intro-1.json";
  testing::write_bytes(json, kIntroduction);
  ASSERT_TRUE(display(json).has_value());
  // The bytes are kept so that the end of the test can show that the refused display did not touch
  // the existing file.
  const std::string first = testing::read_bytes(folder_.path() / "intro-1.native-qr.bmp");

  const Status again = display(json);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ErrorKind::Io);
  // An existing bitmap is an error and is never overwritten. It is found before the window, so no
  // line is printed and the number of windows stays at one.
  EXPECT_EQ(again.error().code, std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(lines_, "");
  EXPECT_EQ(user_interface_.windows.size(), 1u);
  EXPECT_EQ(testing::read_bytes(folder_.path() / "intro-1.native-qr.bmp"), first);
}

TEST_F(DisplayQrNativeTest, FailuresBeforeTheWindowLeaveNoBitmap) {
  // In the second row 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. In the
  // third, 2332 bytes are one more than the 2331 that a version 40 symbol holds at error
  // correction level M.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: the file does not exist
    ErrorKind kind;
    const char* message;  // exact for message errors
  } cases[] = {
      {"missing file", std::nullopt, ErrorKind::Io, nullptr},
      {"not UTF-8", std::string("{\"a\":\"\xC3\x28\"}"), ErrorKind::Io, nullptr},
      {"too long for version 40", std::string(2332, 'x'), ErrorKind::Other, "NATIVE_QR_PAYLOAD_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own folder, so no file of an earlier row can be mistaken for its result.
    const TempDir folder;
    const std::filesystem::path json = folder.path() / "intro.json";
    if (c.content) testing::write_bytes(json, *c.content);
    const Status shown = display(json);
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().kind, c.kind);
    if (c.message != nullptr) {
      EXPECT_EQ(shown.error().message, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "intro.native-qr.bmp"));
    // The fakes are shared by all rows, so this holds only if none of the rows so far has opened a
    // window.
    EXPECT_TRUE(user_interface_.windows.empty());
    EXPECT_EQ(lines_, "");
  }
}

TEST_F(DisplayQrNativeTest, WindowFailureKeepsTheBitmapAndPrintsNoClosedLine) {
  const std::filesystem::path json = folder_.path() / "intro-1.json";
  testing::write_bytes(json, kIntroduction);
  const Error window_error{ErrorKind::Platform, "SDL_Init: No available video device", {}};
  // The fake window now fails with this error, which must come back to the caller unchanged.
  user_interface_.window_result = std::unexpected(window_error);
  const Status shown = display(json);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), window_error);
  // Even the OPEN line is missing, so it may be printed only once the window has really opened.
  EXPECT_EQ(lines_, "");
  // The bitmap is written before the window is tried and stays after the failure. Showing the same
  // introduction again would therefore meet the existing file.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "intro-1.native-qr.bmp"));
}

}  // namespace
}  // namespace quorvel
