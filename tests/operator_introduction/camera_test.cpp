// The cameras below the scan: frame-file names and the frame-file stream, the development
// camera's choice, and the V4L2 choice of the capture mode with the highest frame rate.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "build_settings.h"
#include "file_bytes.h"
#include "platform/camera_frame_files.h"
#include "platform/camera_mode.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::write_bytes;

class CameraTest : public ::testing::Test {
 protected:
  TempDir folder_;
};

TEST_F(CameraTest, FrameFileNamesGiveSizeAndFormat) {
  // The size is what follows the last hyphen, so "frame-0001-" and even an empty name before the
  // hyphen are accepted. Width and height are plain digits and not zero, with a lower-case x
  // between them. The ending must be one of the known formats in lower case and nothing may follow
  // it, which is why .NV12 and .gray.txt are refused.
  struct Case {
    const char* name;
    std::optional<FrameFileName> parsed;
  } cases[] = {
      {"empty-640x480.mjpeg", FrameFileName{640, 480, FrameFormat::Mjpeg}},
      {"frame-0001-1280x720.yuyv", FrameFileName{1280, 720, FrameFormat::Yuyv}},
      {"-2x2.nv12", FrameFileName{2, 2, FrameFormat::Nv12}},
      {"a-3x1.gray", FrameFileName{3, 1, FrameFormat::Gray}},
      {"a-1920x1080.rgb", FrameFileName{1920, 1080, FrameFormat::RawRgb}},
      {"a.b-1920x1080.bgr", FrameFileName{1920, 1080, FrameFormat::RawBgr}},
      {"a-640x480.jpg", std::nullopt},
      {"a-640x480.NV12", std::nullopt},
      {"a-640X480.gray", std::nullopt},
      {"a640x480.gray", std::nullopt},
      {"a-0x480.gray", std::nullopt},
      {"a-640x.gray", std::nullopt},
      {"a-x480.gray", std::nullopt},
      {"a-+640x480.gray", std::nullopt},
      {"a-640x480x2.gray", std::nullopt},
      {"a-640x480", std::nullopt},
      {"a-640x480.gray.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FrameFileName> parsed = parse_frame_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    // Both sides are empty for a refused name, and there is nothing to dereference.
    if (!parsed) continue;
    EXPECT_EQ(parsed->width, c.parsed->width);
    EXPECT_EQ(parsed->height, c.parsed->height);
    EXPECT_EQ(parsed->format, c.parsed->format);
  }
}

TEST_F(CameraTest, FrameFilesComeInNameOrderAt30FpsThenTheLastRepeats) {
  // The files are written out of order, b before a, so the expected sequence can only come from
  // sorting the names.
  write_bytes(folder_.path() / "b-2x1.gray", "bb");
  write_bytes(folder_.path() / "a-2x1.gray", "aa");
  // One RGB pixel takes three bytes. The name sorts last, which makes this the frame that repeats.
  write_bytes(folder_.path() / "c-1x1.rgb", "ccc");
  Result<std::unique_ptr<Camera>> camera = open_frame_file_camera(folder_.path());
  ASSERT_TRUE(camera.has_value()) << camera.error().message;

  // The bound checked at the end uses whole numbers: 5 * 1000 / 30 is 166 ms, just below the exact
  // 166.7 ms of five periods.
  const auto started = std::chrono::steady_clock::now();
  std::string seen;
  for (int i = 0; i < 6; ++i) {
    // The result has two layers, an error outside and a possibly absent frame inside. Both are
    // tested before the frame is used.
    const Result<std::optional<CameraFrame>> frame =
        (*camera)->next_frame(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(frame.has_value()) << frame.error().message;
    ASSERT_TRUE(frame->has_value());
    // The first byte identifies the file a frame came from. Three files and six reads give a, b
    // and c, then c three more times.
    seen += std::string((*frame)->bytes.begin(), (*frame)->bytes.begin() + 1);
    // The fifth frame is already a repeat of the last file, and it must still carry its format,
    // its size and all of its bytes.
    if (i == 4) {
      EXPECT_EQ((*frame)->format, FrameFormat::RawRgb);
      EXPECT_EQ((*frame)->width, 1);
      EXPECT_EQ((*frame)->bytes.size(), 3u);
    }
  }
  EXPECT_EQ(seen, "abcccc");
  // The sixth frame is due five frame periods after the stream opened.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5 * 1000 / 30));
}

TEST_F(CameraTest, FrameFolderThatCannotServeIsACameraError) {
  // The files hold four bytes, which is right for a-2x2.gray. In the last row only notes.txt can
  // be the cause of the failure, so one name of another form spoils the whole folder.
  struct Case {
    const char* name;
    std::vector<const char*> files;
    bool create = true;
  } cases[] = {
      {"missing folder", {}, false},
      {"empty folder", {}},
      {"a file named otherwise", {"a-2x2.gray", "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir folder;
    // A child of a newly made folder is certain not to exist, which a fixed path could not
    // promise.
    const std::filesystem::path path = c.create ? folder.path() : folder.path() / "absent";
    for (const char* file : c.files) write_bytes(path / file, "1234");
    const Result<std::unique_ptr<Camera>> camera = open_frame_file_camera(path);
    ASSERT_FALSE(camera.has_value());
    EXPECT_EQ(camera.error().kind, ErrorKind::Camera);
  }
}

// Each provider reads the environment it was built with, however many there are and in whatever
// order they are made and used.
TEST_F(CameraTest, EachSystemCameraProviderKeepsItsOwnEnvironment) {
  // The folder named by the environment is used only in a development build, so elsewhere there is
  // nothing to compare.
  if (!build_settings::kDevelopmentBuild) GTEST_SKIP() << "frame files are a development camera";
  const std::filesystem::path first = folder_.path() / "first";
  const std::filesystem::path second = folder_.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  // The two folders hold frames of different width and content, so the frame read at the end tells
  // which folder was opened.
  write_bytes(first / "a-2x1.gray", "11");
  write_bytes(second / "a-3x1.gray", "222");
  // The optional allows the environment to be destroyed in the middle of the test, while the
  // second provider is still alive.
  std::optional<testing::FakeEnvironment> first_environment(std::in_place);
  first_environment->set("QUORVEL_CAMERA_FRAMES", first.string());
  testing::FakeEnvironment second_environment;
  second_environment.set("QUORVEL_CAMERA_FRAMES", second.string());

  std::unique_ptr<CameraProvider> first_cameras = make_system_cameras(*first_environment);
  const std::unique_ptr<CameraProvider> second_cameras = make_system_cameras(second_environment);
  // The first provider and its environment end before the second is used.
  first_cameras.reset();
  // The environment goes after the provider that was built with it, so that provider never
  // outlives it.
  first_environment.reset();

  Result<std::unique_ptr<Camera>> camera = second_cameras->open(0);
  ASSERT_TRUE(camera) << camera.error().message;
  const Result<std::optional<CameraFrame>> frame =
      (*camera)->next_frame(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((**frame).width, 3);
  EXPECT_EQ(std::string((**frame).bytes.begin(), (**frame).bytes.end()), "222");
}

TEST_F(CameraTest, CaptureModeOfTheHighestFrameRateIsChosen) {
  // The interval is the time per frame in seconds as a fraction, so the rate is the denominator
  // divided by the numerator: 1 and 30 mean 30 frames a second.
  const auto mode = [](std::uint32_t fourcc, int w, int h, std::uint32_t num, std::uint32_t den) {
    CaptureMode m;
    m.pixel_format = fourcc;
    m.width = w;
    m.height = h;
    m.interval_numerator = num;
    m.interval_denominator = den;
    return m;
  };
  const CaptureMode yuyv_720_10 = mode(V4L2_PIX_FMT_YUYV, 1280, 720, 1, 10);
  const CaptureMode yuyv_480_30 = mode(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30);
  const CaptureMode mjpeg_1080_30 = mode(V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 30);
  const CaptureMode mjpeg_720_60 = mode(V4L2_PIX_FMT_MJPEG, 1280, 720, 1, 60);
  // 30000 / 1001 is about 29.97 frames a second. Comparing denominators alone would rank this mode
  // far above 30.
  const CaptureMode ntsc_29_97 = mode(V4L2_PIX_FMT_YUYV, 1920, 1080, 1001, 30000);
  // An interval of 0/0 gives no rate, and the choice must cope with it without dividing by zero.
  // Its 12 million pixels show that size does not make up for an unknown rate.
  const CaptureMode unknown_rate = mode(V4L2_PIX_FMT_GREY, 4000, 3000, 0, 0);
  // In the last row 2/60 and 1/30 are the same rate written differently, and the sizes are equal,
  // so the earlier mode has to win. The pixel formats 1 and 2 only tell the two apart.
  struct Case {
    const char* name;
    std::vector<CaptureMode> modes;
    std::optional<CaptureMode> chosen;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"fastest wins over larger", {yuyv_720_10, yuyv_480_30}, yuyv_480_30},
      {"equal rate: more pixels", {yuyv_480_30, mjpeg_1080_30}, mjpeg_1080_30},
      {"60 fps beats 30", {mjpeg_1080_30, mjpeg_720_60, yuyv_480_30}, mjpeg_720_60},
      {"30 beats 29.97", {ntsc_29_97, yuyv_480_30}, yuyv_480_30},
      {"a known rate beats an unknown one", {unknown_rate, yuyv_720_10}, yuyv_720_10},
      {"only unknown rates", {unknown_rate}, unknown_rate},
      {"first of equals", {mode(1, 640, 480, 2, 60), mode(2, 640, 480, 1, 30)}, mode(1, 640, 480, 2, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CaptureMode> chosen = choose_capture_mode(c.modes);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (!chosen) continue;
    // These three values together differ between all modes of the table, so they are enough to
    // identify the chosen one.
    EXPECT_EQ(chosen->pixel_format, c.chosen->pixel_format);
    EXPECT_EQ(chosen->width, c.chosen->width);
    EXPECT_EQ(chosen->interval_denominator, c.chosen->interval_denominator);
  }
}

}  // namespace
}  // namespace quorvel
