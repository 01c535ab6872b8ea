// The capture loop of the scan with a camera fed from memory: frames until a payload, the
// deadline before every frame, the camera released on every path; and the payload checks, the
// scan file name and the consent text.
#include "operator_introduction/camera_scan.h"
#include "scan/qr_capture.h"
#include "support/recording_status_sink.h"

#include <gtest/gtest.h>

#include <regex>

#include "qr_images.h"
#include "support/fake_camera.h"

namespace quorvel {
namespace {

using testing::FakeCameraProvider;
using testing::FakeFrame;
using testing::TestImage;

constexpr const char* kPayload = "{\"introduction\":\"scanned\"}";

// Gray takes one byte per pixel, so the picture's pixels serve as the frame's bytes unchanged.
FakeFrame grey_frame(const TestImage& image) {
  return FakeFrame{image.width, image.height, FrameFormat::Gray, image.pixels};
}

// The same picture as YUYV with neutral chroma.
FakeFrame yuyv_frame(const TestImage& image) {
  // YUYV packs two pixels into four bytes: brightness, chroma, brightness, chroma. The loop reads
  // pixels in pairs, so their number must be even; 320x240 has 76800 pixels and gives 153600
  // bytes.
  FakeFrame frame{image.width, image.height, FrameFormat::Yuyv, {}};
  for (std::size_t i = 0; i < image.pixels.size(); i += 2) {
    frame.bytes.insert(frame.bytes.end(), {image.pixels[i], 128, image.pixels[i + 1], 128});
  }
  return frame;
}

TestImage empty_picture() { return TestImage(320, 240, 200); }

// The encoder's result is dereferenced without a check, so the text must be one that fits into a
// symbol.
TestImage code_picture(std::string_view text = kPayload) {
  TestImage image(320, 240);
  draw_symbol(image, *encode_qr_text(text), 50, 30, 5);
  return image;
}

class CameraScanTest : public ::testing::Test {
 protected:
  // Runs the loop with short limits and returns its result; the status lines land in lines_.
  Result<std::string> capture(ScanTiming timing = fast_timing()) {
    // The sink lives only for this call, so its text is taken out before it ends. lines_ is
    // overwritten each time and holds the lines of the latest capture only.
    testing::RecordingStatusSink status;
    Result<std::string> result = capture_qr_payload(cameras_, status, timing);
    lines_ = status.written();
    return result;
  }
  // Ten seconds is far more than the few frames of a table row need, so a row that succeeds or
  // fails by its frames does not meet the deadline first.
  static ScanTiming fast_timing() {
    return ScanTiming{std::chrono::seconds(10), std::chrono::milliseconds(1)};
  }

  FakeCameraProvider cameras_;
  std::string lines_;
};

TEST_F(CameraScanTest, FramesAreTakenUntilACodeDecodes) {
  // The code is in the last frame of every row. A loop that stopped early would return no payload,
  // and one that passed over the readable frame would run into the camera's failure.
  struct Case {
    const char* name;
    std::vector<FakeFrame> frames;  // the camera fails after the last one
  } cases[] = {
      {"code in the first frame", {grey_frame(code_picture())}},
      {"three empty grey frames first",
       {grey_frame(empty_picture()), grey_frame(empty_picture()), grey_frame(empty_picture()),
        grey_frame(code_picture())}},
      {"yuyv frames", {yuyv_frame(empty_picture()), yuyv_frame(code_picture())}},
      {"undecodable code, then a readable one",
       [] {
         // A symbol that is present but cannot be decoded counts like a frame without a code: the
         // loop goes on to the next frame instead of ending with an error.
         TestImage bad(320, 240);
         draw_symbol(bad, testing::undecodable_symbol(), 50, 30, 5);
         return std::vector<FakeFrame>{grey_frame(bad), grey_frame(code_picture())};
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new provider for each row clears the frames and counts left by the row before.
    cameras_ = FakeCameraProvider();
    cameras_.frames = c.frames;
    const Result<std::string> payload = capture();
    ASSERT_TRUE(payload.has_value()) << payload.error().message;
    EXPECT_EQ(*payload, kPayload);
    EXPECT_EQ(cameras_.open_now, 0);  // released once the payload was read
    // The stream line appears once however many frames were taken, and the decoded line comes
    // after it.
    EXPECT_EQ(lines_, "CAMERA_STREAM_OPEN=PASS\nQR_PAYLOAD_DECODED=PASS\n");
  }
}

TEST_F(CameraScanTest, DeadlineIsTestedBeforeEveryFrame) {
  cameras_.frames = {grey_frame(code_picture())};
  // A deadline already reached: not even the first frame, which holds a code, is taken.
  Result<std::string> payload = capture(ScanTiming{std::chrono::seconds(0), std::chrono::milliseconds(1)});
  ASSERT_FALSE(payload.has_value());
  // The whole error is compared, so the kind and the empty error code matter as well as the
  // message.
  EXPECT_EQ(payload.error(), (Error{ErrorKind::Other, "QR_SCAN_TIMEOUT", {}}));
  EXPECT_EQ(cameras_.open_now, 0);
  EXPECT_EQ(lines_, "CAMERA_STREAM_OPEN=PASS\n");

  // Frames without a code until the deadline: the camera is released at the timeout.
  cameras_ = FakeCameraProvider();
  // The frames have to outlast the 300 ms. If they ran out first, the camera would fail and the
  // error would be of kind Camera instead of the timeout.
  cameras_.frames.assign(50, grey_frame(empty_picture()));
  payload = capture(ScanTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(40)});
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error().message, "QR_SCAN_TIMEOUT");
  EXPECT_EQ(cameras_.open_now, 0);
}

TEST_F(CameraScanTest, StalledCameraEndsInTheTimeoutAtTheDeadline) {
  // One empty frame, then the camera delivers nothing more: the wait for a frame ends at the
  // deadline and the scan ends with the timeout, the camera released.
  cameras_.frames = {grey_frame(empty_picture())};
  // Without this the fake fails after its last frame, as in the row "second frame lost" further
  // down, and the wait for a frame would never be exercised.
  cameras_.stall_when_done = true;
  // The clock starts before the capture, so the measured time includes opening the camera and
  // cannot be shorter than the scan itself. Only a lower bound is tested, because a busy machine
  // may take longer.
  const auto started = std::chrono::steady_clock::now();
  const Result<std::string> payload =
      capture(ScanTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(1)});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error(), (Error{ErrorKind::Other, "QR_SCAN_TIMEOUT", {}}));
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_EQ(cameras_.open_now, 0);
  EXPECT_EQ(lines_, "CAMERA_STREAM_OPEN=PASS\n");
}

TEST_F(CameraScanTest, CameraFailuresPassThroughAndReleaseTheCamera) {
  // The expected lines show how far the scan came. With no frames the camera does not open and
  // nothing is printed; in the other rows it opened, so the stream line is already out when the
  // frame fails. The short frame has 100 bytes where 320x240 in grey needs 76800, and it must be
  // refused as a camera error rather than read past its end.
  struct Case {
    const char* name;
    std::function<void(FakeCameraProvider&)> arrange;
    std::string lines;
  } cases[] = {
      {"camera does not open", [](FakeCameraProvider& c) { c.frames.clear(); }, ""},
      {"second frame lost", [](FakeCameraProvider& c) { c.frames = {grey_frame(empty_picture())}; },
       "CAMERA_STREAM_OPEN=PASS\n"},
      {"frame shorter than its size",
       [](FakeCameraProvider& c) { c.frames = {FakeFrame{320, 240, FrameFormat::Gray, std::vector<std::uint8_t>(100)}}; },
       "CAMERA_STREAM_OPEN=PASS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cameras_ = FakeCameraProvider();
    c.arrange(cameras_);
    const Result<std::string> payload = capture();
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().kind, ErrorKind::Camera);
    EXPECT_EQ(cameras_.open_now, 0);
    EXPECT_EQ(lines_, c.lines);
  }
}

TEST_F(CameraScanTest, PayloadMustBeOneJsonTextOfAtMost65536Bytes) {
  // Two quotes and 65534 letters make exactly 65536 bytes of valid JSON. The row with one space
  // added is still valid JSON, so only its size of 65537 can refuse it.
  const std::string largest_string = "\"" + std::string(65534, 'a') + "\"";
  // The rows with a NUL inside give their length explicitly, for example 12 for seven bytes of
  // object, the NUL and four letters. Without the length the text would end at the NUL, leaving a
  // valid object that is accepted. The row of 65537 letters is neither JSON nor small enough, and
  // its error shows that size is reported ahead of form.
  struct Case {
    const char* name;
    std::string payload;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"object", "{\"a\":[1,2]}", nullptr},
      {"number", "42", nullptr},
      {"white space around", " \t[true]\r\n ", nullptr},
      {"exactly 65536 bytes", largest_string, nullptr},
      {"65537 bytes", largest_string + " ", "QR_PAYLOAD_TOO_LARGE"},
      {"65537 bytes of text", std::string(65537, 'x'), "QR_PAYLOAD_TOO_LARGE"},
      {"url", "https://quorvel.example/intercom/7", "QR_PAYLOAD_NOT_JSON"},
      {"two values", "{}{}", "QR_PAYLOAD_NOT_JSON"},
      {"trailing text", "{} x", "QR_PAYLOAD_NOT_JSON"},
      {"cut short", "{\"a\":", "QR_PAYLOAD_NOT_JSON"},
      {"only white space", "  ", "QR_PAYLOAD_NOT_JSON"},
      {"invalid UTF-8 in a string", "\"\xFF\"", "QR_PAYLOAD_NOT_JSON"},
      {"byte-order mark before the value", "\xEF\xBB\xBF{\"a\":1}", "QR_PAYLOAD_NOT_JSON"},
      {"NUL byte and more after the value", std::string("{\"a\":1}\0junk", 12), "QR_PAYLOAD_NOT_JSON"},
      {"NUL byte alone after the value", std::string("{}\0", 3), "QR_PAYLOAD_NOT_JSON"},
      {"NUL byte between members", std::string("{\"a\":1,\0\"b\":2}", 14), "QR_PAYLOAD_NOT_JSON"},
      {"NUL byte alone", std::string(1, '\0'), "QR_PAYLOAD_NOT_JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = check_scanned_payload(c.payload);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), (Error{ErrorKind::Other, c.error, {}}));
    }
  }
}

TEST_F(CameraScanTest, ScanFileNamesAreRandomVersion4Uuids) {
  // The 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of the
  // fourth is the variant. regex_match has to cover the whole name, so nothing may stand before
  // scan- or after .json.
  const std::regex form("scan-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
  const Result<std::string> first = new_scan_file_name();
  const Result<std::string> second = new_scan_file_name();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_TRUE(std::regex_match(*second, form)) << *second;
  // A version 4 UUID has 122 random bits, so two equal names would mean a broken generator and not
  // chance.
  EXPECT_NE(*first, *second);
}

TEST_F(CameraScanTest, ConsentTextNamesSeatAndIntroduction) {
  // The seat is the first argument and the introduction the second. Both are texts, so a swap
  // would compile and only the expected wording would reveal it.
  EXPECT_EQ(consent_text("intercom-7", "intro-42"),
            "Verified Quorvel introduction.\n\nFrom seat:\nintercom-7\n\nIntroduction:\nintro-42\n\n"
            "Accept this contact?");
}

}  // namespace
}  // namespace quorvel
