// The choice of the capture mode on real cameras' format lists, kept as `v4l2-ctl
// --list-formats-ext` printed them (cameras/*.txt): every mode the list offers, as the V4L2
// enumeration reports it, goes to the choice, which must pick the one of the highest frame rate.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/camera_mode.h"
#include "v4l2_listing.h"

namespace quorvel {
namespace {

using camera_model::fourcc_of;
using camera_model::ListedFormat;
using camera_model::ListedType;

std::vector<ListedFormat> listing(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/camera_model/cameras/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  std::string problem;
  std::optional<std::vector<ListedFormat>> formats =
      camera_model::parse_v4l2_listing(text.str(), problem);
  EXPECT_TRUE(formats.has_value()) << problem;
  return formats.value_or(std::vector<ListedFormat>{});
}

// Every (format, size, interval) of the list, ranges taken at their largest size and shortest
// interval, as the camera reports them to an enumerating program.
std::vector<CaptureMode> modes_of(const std::vector<ListedFormat>& formats) {
  std::vector<CaptureMode> modes;
  for (const ListedFormat& format : formats) {
    for (const auto& size : format.sizes) {
      for (const auto& interval : size.intervals) {
        CaptureMode mode;
        mode.pixel_format = format.fourcc;
        mode.width = static_cast<int>(size.max_width);
        mode.height = static_cast<int>(size.max_height);
        mode.interval_numerator = interval.shortest.numerator;
        mode.interval_denominator = interval.shortest.denominator;
        modes.push_back(mode);
      }
    }
  }
  return modes;
}

TEST(CameraFormatChoiceTest, RealCamerasGetTheirFastestMode) {
  struct Case {
    const char* camera;
    const char* fourcc;
    int width;
    int height;
    double fps;
  } cases[] = {
      // MJPEG at 30 fps at every size, YUYV slower above 640x480: the largest 30 fps mode.
      {"webcam-1080p30.txt", "MJPG", 1920, 1080, 30},
      // 60 fps only at 1280x720 and below.
      {"webcam-720p60.txt", "MJPG", 1280, 720, 60},
      // 29.97 fps at 720p loses to 30 fps at 640x480; MJPEG is offered before YUYV.
      {"laptop-720p.txt", "MJPG", 640, 480, 30},
      // The fastest mode is the small one.
      {"game-camera-yuyv.txt", "YUYV", 320, 240, 187},
      // Stepwise and continuous ranges: the largest size at the shortest interval.
      {"board-camera-stepwise.txt", "MJPG", 1296, 972, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const std::vector<CaptureMode> modes = modes_of(listing(c.camera));
    const std::optional<CaptureMode> chosen = choose_capture_mode(modes);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->pixel_format, fourcc_of(c.fourcc));
    EXPECT_EQ(chosen->width, c.width);
    EXPECT_EQ(chosen->height, c.height);
    EXPECT_NEAR(static_cast<double>(chosen->interval_denominator) / chosen->interval_numerator,
                c.fps, 0.01);
  }
}

TEST(CameraFormatChoiceTest, ListingsReadAsPrinted) {
  const std::vector<ListedFormat> board = listing("board-camera-stepwise.txt");
  ASSERT_EQ(board.size(), 4u);
  EXPECT_EQ(board[1].fourcc, fourcc_of("YUYV"));
  ASSERT_EQ(board[1].sizes.size(), 1u);
  EXPECT_EQ(board[1].sizes[0].type, ListedType::Stepwise);
  EXPECT_EQ(board[1].sizes[0].min_width, 32u);
  EXPECT_EQ(board[1].sizes[0].max_height, 972u);
  EXPECT_EQ(board[1].sizes[0].step_width, 2u);
  ASSERT_EQ(board[1].sizes[0].intervals.size(), 1u);
  EXPECT_EQ(board[1].sizes[0].intervals[0].type, ListedType::Stepwise);
  EXPECT_EQ(board[1].sizes[0].intervals[0].shortest.denominator, 30000u);
  EXPECT_EQ(board[1].sizes[0].intervals[0].longest.denominator, 1000u);
  EXPECT_EQ(board[3].sizes[0].type, ListedType::Continuous);
  EXPECT_TRUE(board[3].compressed);

  const std::vector<ListedFormat> no_sizes = listing("capture-no-sizes.txt");
  ASSERT_EQ(no_sizes.size(), 2u);
  EXPECT_TRUE(no_sizes[0].sizes.empty());
  EXPECT_TRUE(modes_of(no_sizes).empty());
  EXPECT_FALSE(choose_capture_mode(modes_of(no_sizes)).has_value());
}

// The native media types Media Foundation lists for two real webcams (subtype, frame size, frame
// rate as frames per second numerator/denominator): the types the grey conversion cannot read are
// left out, and the choice takes the fastest of the rest.
TEST(CameraFormatChoiceTest, MediaFoundationTypesGetTheirFastestMode) {
  struct NativeType {
    std::uint32_t subtype;
    int width;
    int height;
    std::uint32_t rate_numerator;
    std::uint32_t rate_denominator;
  };
  const std::uint32_t mjpg = fourcc_of("MJPG"), yuy2 = fourcc_of("YUY2"), nv12 = fourcc_of("NV12");
  const std::uint32_t h264 = fourcc_of("H264"), rgb24 = 20, l8 = 50;
  struct Case {
    const char* camera;
    std::vector<NativeType> types;
    std::uint32_t source_index;
    FrameFormat format;
  } cases[] = {
      {"60 fps webcam",
       {{yuy2, 640, 480, 30, 1},
        {yuy2, 1920, 1080, 5, 1},
        {mjpg, 1920, 1080, 30, 1},
        {mjpg, 1280, 720, 60, 1},
        {mjpg, 640, 480, 60, 1},
        {h264, 1920, 1080, 120, 1}},
       3,
       FrameFormat::Mjpeg},
      {"laptop camera at 29.97 and 30 fps",
       {{mjpg, 1280, 720, 30000, 1001},
        {nv12, 640, 480, 30, 1},
        {yuy2, 640, 480, 30, 1},
        {rgb24, 1280, 720, 30, 1},
        {l8, 320, 240, 15, 1}},
       3,
       FrameFormat::RawBgr},
      {"infrared camera with grey frames only",
       {{l8, 340, 340, 15, 1}, {l8, 640, 360, 30, 1}},
       1,
       FrameFormat::Gray},
      {"rate not given", {{yuy2, 640, 480, 0, 0}, {nv12, 320, 240, 0, 0}}, 0, FrameFormat::Yuyv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    std::vector<CaptureMode> modes;
    for (std::uint32_t i = 0; i < c.types.size(); ++i) {
      const NativeType& t = c.types[i];
      if (const std::optional<FrameFormat> format = media_foundation_frame_format(t.subtype)) {
        modes.push_back(mode_at_frame_rate(*format, t.subtype, t.width, t.height, t.rate_numerator,
                                           t.rate_denominator, i));
      }
    }
    const std::optional<CaptureMode> chosen = choose_capture_mode(modes);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->source_index, c.source_index);
    EXPECT_EQ(chosen->format, c.format);
  }
}

}  // namespace
}  // namespace quorvel
