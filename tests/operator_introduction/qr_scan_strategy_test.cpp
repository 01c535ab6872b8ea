// The scan's QR decoder: its passes over the readers (half resolution for large frames, the frame
// as it is, sharpened, the located code's box and the located code turned upright) read
// webcam-like frames that one reader alone misses, and turned and tilted ones that the passes
// without the locator missed, with the code's exact bytes within one round of turns, on both
// builds' reader sets (Linux: zxing-cpp then zbar; Windows: zbar); damaged codes give no payload
// at all; each call runs the first pass, every other call also one other in turn, and stops at the
// first payload.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qr_frame_generator.h"
#include "qr_images.h"
#include "scan/qr_decoder.h"

namespace quorvel {
namespace {

using frames::Condition;
using frames::FrameRequest;

std::vector<std::unique_ptr<QrReader>> zbar_alone() {
  std::vector<std::unique_ptr<QrReader>> readers;
  readers.push_back(make_zbar_qr_reader());
  return readers;
}

std::vector<std::unique_ptr<QrReader>> zxing_alone() {
  std::vector<std::unique_ptr<QrReader>> readers;
  readers.push_back(make_zxing_qr_reader());
  return readers;
}

// One reader on the frame as it is: what the scan did before it had passes.
QrDecoder single(std::vector<std::unique_ptr<QrReader>> readers) {
  return QrDecoder(std::move(readers), {{0, QrPassImage::Full}});
}

// The scan's first pass alone, the one every frame gets, with the readers of a build that has
// `build_readers` readers: on Linux zxing-cpp at half resolution, on Windows zbar on the located
// code.
QrDecoder first_pass(std::vector<std::unique_ptr<QrReader>> readers, std::size_t build_readers) {
  const QrPass first = default_qr_passes(build_readers).front();
  return QrDecoder(std::move(readers), {first});
}

// The passes as they were before the locator: for each reader half resolution and the frame as it
// is, then each reader sharpened.
QrDecoder without_locator(std::vector<std::unique_ptr<QrReader>> readers) {
  std::vector<QrPass> passes;
  for (std::size_t reader = 0; reader < readers.size(); ++reader) {
    passes.push_back({reader, QrPassImage::Half});
    passes.push_back({reader, QrPassImage::Full});
  }
  for (std::size_t reader = 0; reader < readers.size(); ++reader) {
    passes.push_back({reader, QrPassImage::Sharpened});
  }
  return QrDecoder(std::move(readers), std::move(passes));
}

std::optional<std::string> read(QrDecoder& decoder, const frames::Frame& frame) {
  return first_payload(decoder.find_candidates(frame.pixels, frame.width, frame.height));
}

// The first payload of up to one round of calls on the same frame, as a held code gives it.
std::optional<std::string> read_in_one_round(QrDecoder& decoder,
                                             std::span<const std::uint8_t> pixels, int width,
                                             int height) {
  for (std::size_t call = 0; call < decoder.rotation_length(); ++call) {
    if (auto payload = first_payload(decoder.find_candidates(pixels, width, height)))
      return payload;
  }
  return std::nullopt;
}

// A frame of the benchmark's set (bench/scan_robustness_bench), by its condition, height, module
// pitch and code.
struct FrameCase {
  const char* condition;
  int height;
  double pitch;
  int code;  // index into frames::benchmark_codes()
};

class QrScanStrategyTest : public ::testing::Test {
 protected:
  frames::Frame make(const FrameCase& c) const {
    for (const FrameRequest& request : requests_) {
      if (request.condition->name == c.condition && request.height == c.height &&
          request.module_pixels == c.pitch && request.code == &codes_[c.code]) {
        return frames::make_frame(request);
      }
    }
    ADD_FAILURE() << "no such frame in the benchmark's set";
    return {};
  }

  // Each frame: the single reader misses it, and so does the scan's first pass alone (only a pass
  // that takes turns reads it); the scan's decoder reads its exact bytes within one round of
  // turns, whichever turn it starts at (the decoder is kept from frame to frame).
  void expect_read_only_by_scan(const FrameCase (&cases)[4], QrDecoder alone,
                                QrDecoder first_pass_alone, QrDecoder scan) const {
    for (const FrameCase& c : cases) {
      const frames::Frame frame = make(c);
      SCOPED_TRACE(frame.name);
      EXPECT_FALSE(read(alone, frame).has_value());
      EXPECT_FALSE(read(first_pass_alone, frame).has_value());
      EXPECT_TRUE(testing::same_bytes(
          read_in_one_round(scan, frame.pixels, frame.width, frame.height), frame.payload));
    }
  }

  const std::vector<frames::CodeSpec> codes_ = frames::benchmark_codes();
  const std::vector<Condition> conditions_ = frames::benchmark_conditions();
  const std::vector<FrameRequest> requests_ = frames::benchmark_requests(codes_, conditions_);
};

TEST_F(QrScanStrategyTest, WindowsReadersReadFramesZbarAloneMisses) {
  const FrameCase cases[] = {
      {"blur 1.5", 720, 3, 0},
      {"rotation 10", 720, 2, 1},
      {"tilt 20", 720, 4, 0},
      {"rotation 45", 720, 2, 0},
  };
  expect_read_only_by_scan(cases, single(zbar_alone()), first_pass(zbar_alone(), 1),
                           QrDecoder(zbar_alone()));
}

TEST_F(QrScanStrategyTest, LinuxReadersReadFramesZxingAloneMisses) {
  const FrameCase cases[] = {
      {"clean", 720, 2, 1},
      {"low contrast", 720, 3, 0},
      {"blur 1.5", 720, 3, 0},
      {"noise", 720, 2, 1},
  };
  // This build's readers: zxing-cpp, then zbar.
  expect_read_only_by_scan(cases, single(zxing_alone()), first_pass(zxing_alone(), 2), QrDecoder());
}

TEST_F(QrScanStrategyTest, LocatedCodeTurnedUprightReadsFramesThePassesWithoutItMissed) {
  // zbar reads no code tilted 20° in perspective and few turned 45° at small modules, on the frame
  // or any copy of it; turned upright from its finder centres it reads these. On Linux zxing-cpp
  // misses them too.
  const struct {
    FrameCase frame;
    bool linux_readers;
  } cases[] = {
      {{"tilt 20", 720, 4, 0}, false},
      {{"rotation 45", 720, 2, 0}, false},
      {{"blur+noise+JPEG+tilt+rot", 720, 4, 0}, false},
      {{"tilt 20", 1080, 2, 0}, true},
      {{"rotation 45", 720, 2, 1}, true},
  };
  for (const auto& c : cases) {
    const frames::Frame frame = make(c.frame);
    SCOPED_TRACE(frame.name + (c.linux_readers ? " (Linux)" : " (Windows)"));
    QrDecoder before = without_locator(c.linux_readers ? build_qr_readers() : zbar_alone());
    QrDecoder scan = c.linux_readers ? QrDecoder() : QrDecoder(zbar_alone());
    EXPECT_EQ(read_in_one_round(before, frame.pixels, frame.width, frame.height), std::nullopt);
    EXPECT_TRUE(testing::same_bytes(
        read_in_one_round(scan, frame.pixels, frame.width, frame.height), frame.payload));
  }
}

TEST_F(QrScanStrategyTest, DamagedCodeGivesNoPayloadOnEitherBuild) {
  // A code with a band of modules inverted, beyond what its error correction repairs, and a code
  // whose content cannot be decoded: every pass of every reader sees them, none may make bytes up.
  const QrSymbol good = *encode_qr_text(frames::benchmark_codes()[0].payload);
  std::vector<bool> modules;
  for (int y = 0; y < good.size(); ++y) {
    for (int x = 0; x < good.size(); ++x) {
      const bool in_band = x > 9 && x < good.size() - 9 && y > 30 && y < 60;
      modules.push_back(good.dark(x, y) != in_band);
    }
  }
  const QrSymbol damaged(good.version(), good.size(), std::move(modules));
  struct Case {
    const char* name;
    QrSymbol symbol;
  } cases[] = {{"inverted band", damaged}, {"undecodable content", testing::undecodable_symbol()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestImage image(1280, 720, 200);
    draw_symbol(image, c.symbol, 300, 100, 4);
    QrDecoder linux_decoder;
    QrDecoder windows_decoder(zbar_alone());
    EXPECT_EQ(read_in_one_round(linux_decoder, image.pixels, image.width, image.height),
              std::nullopt);
    EXPECT_EQ(read_in_one_round(windows_decoder, image.pixels, image.width, image.height),
              std::nullopt);
  }
}

// A real reader that notes the size of each image it is given.
class NotingReader final : public QrReader {
 public:
  NotingReader(std::unique_ptr<QrReader> reader, std::vector<std::string>& log, std::string name)
      : reader_(std::move(reader)), log_(log), name_(std::move(name)) {}
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height) const override {
    log_.push_back(name_ + " " + std::to_string(width) + "x" + std::to_string(height));
    return reader_->find_candidates(pixels, width, height);
  }

 private:
  std::unique_ptr<QrReader> reader_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(QrScanStrategyTest, EachCallRunsTheFirstPassAndEveryOtherCallOneOtherInTurn) {
  const QrSymbol symbol = *encode_qr_text("{\"seat\":\"intercom-7\"}");
  using Calls = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    int width;
    int height;
    int module_pixels;
    Calls calls;  // what the readers were given, per call on the same frame
  } cases[] = {
      // Large frame, large modules: read at half resolution, nothing else tried.
      {"1080p, 8 px modules", 1920, 1080, 8, {{"first 960x540"}, {"first 960x540"}}},
      // Small frame: the first pass reads the frame as it is.
      {"VGA, 4 px modules", 640, 480, 4, {{"first 640x480"}}},
      // No code: the first pass on every call, and on every other call one of the others in
      // turn: the first reader's full frame, the second's located code (none here), full frame,
      // each reader sharpened, the second's located code upright (none), then round again.
      {"1080p, no code",
       1920,
       1080,
       0,
       {{"first 960x540", "first 1920x1080"},
        {"first 960x540"},
        {"first 960x540"},
        {"first 960x540"},
        {"first 960x540", "second 1920x1080"},
        {"first 960x540"},
        {"first 960x540", "first 1920x1080"},
        {"first 960x540"},
        {"first 960x540", "second 1920x1080"},
        {"first 960x540"},
        {"first 960x540"},
        {"first 960x540"},
        {"first 960x540", "first 1920x1080"}}},
      // No code, small frame: the first reader's full-frame turn would repeat the first pass.
      {"VGA, no code",
       640,
       480,
       0,
       {{"first 640x480"},
        {"first 640x480"},
        {"first 640x480"},
        {"first 640x480"},
        {"first 640x480", "second 640x480"},
        {"first 640x480"},
        {"first 640x480", "first 640x480"},
        {"first 640x480"},
        {"first 640x480", "second 640x480"},
        {"first 640x480"},
        {"first 640x480"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestImage image(c.width, c.height, 255);
    if (c.module_pixels > 0) draw_symbol(image, symbol, 100, 100, c.module_pixels);
    std::vector<std::string> log;
    std::vector<std::unique_ptr<QrReader>> readers;
    readers.push_back(std::make_unique<NotingReader>(make_zbar_qr_reader(), log, "first"));
    readers.push_back(std::make_unique<NotingReader>(make_zbar_qr_reader(), log, "second"));
    QrDecoder decoder(std::move(readers));
    EXPECT_EQ(decoder.rotation_length(), 12u);
    for (std::size_t call = 0; call < c.calls.size(); ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      log.clear();
      const std::optional<std::string> payload =
          first_payload(decoder.find_candidates(image.pixels, image.width, image.height));
      EXPECT_EQ(payload.has_value(), c.module_pixels > 0);
      EXPECT_EQ(log, c.calls[call]);
    }
  }
}

TEST_F(QrScanStrategyTest, ACallOnTurnNFindsWhatTheScansNthCallFinds) {
  // What the long-lived decoder finds depends only on the frame and its turn: the same as a new
  // decoder asked for that turn, whatever frames came before.
  const frames::Frame frame = make({"blur 0.8", 720, 2, 0});
  testing::TestImage blank(1280, 720, 255);
  QrDecoder scan(zbar_alone());
  const QrDecoder fresh(zbar_alone());
  // One blank frame, then two, before each call on the frame: it meets even and odd turns.
  std::size_t turn = 0;
  for (std::size_t call = 0; call < 2 * scan.rotation_length(); ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    for (std::size_t blanks = 0; blanks < 1 + call % 2; ++blanks, ++turn) {
      EXPECT_TRUE(scan.find_candidates(blank.pixels, blank.width, blank.height).empty());
    }
    EXPECT_EQ(scan.turn(), turn);
    EXPECT_EQ(first_payload(scan.find_candidates(frame.pixels, frame.width, frame.height)),
              first_payload(
                  fresh.find_candidates_on_turn(frame.pixels, frame.width, frame.height, turn)));
    ++turn;
  }
}

TEST_F(QrScanStrategyTest, SizeBeyondThePixelsIsNotRead) {
  testing::TestImage image(640, 480);
  draw_symbol(image, *encode_qr_text("intercom-7"), 40, 40, 6);
  std::vector<std::string> log;
  std::vector<std::unique_ptr<QrReader>> readers;
  readers.push_back(std::make_unique<NotingReader>(make_zbar_qr_reader(), log, "zbar"));
  QrDecoder decoder(std::move(readers));
  EXPECT_TRUE(decoder.find_candidates(image.pixels, 640, 481).empty());
  EXPECT_TRUE(decoder.find_candidates(image.pixels, 0, 480).empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(first_payload(decoder.find_candidates(image.pixels, 640, 480)), "intercom-7");
}

}  // namespace
}  // namespace quorvel
