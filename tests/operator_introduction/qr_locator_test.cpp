// The scan's finder-pattern locator and the images it gives a reader: on frames drawn here with a
// code turned and tilted at known places, the three finder centres are found within a module of
// where the code put them, named as the code is printed; scenes without a code give no region;
// the upright image puts every module back on its grid.
#include "scan/qr_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qr_frame_generator.h"
#include "qr_images.h"
#include "scan/qr_region_images.h"

namespace quorvel {
namespace {

// Where a code is drawn: its centre on screen, its pitch flat on, turned in the plane, then
// tilted about the vertical axis and seen in perspective from 2.5 times its side.
struct Pose {
  double centre_x;
  double centre_y;
  double pitch;
  double turn_degrees;
  double tilt_degrees;
};

class PosedCode {
 public:
  PosedCode(const QrSymbol& symbol, const Pose& pose) : symbol_(symbol), pose_(pose) {
    const double turn = pose.turn_degrees * std::numbers::pi / 180;
    const double tilt = pose.tilt_degrees * std::numbers::pi / 180;
    cos_turn_ = std::cos(turn);
    sin_turn_ = std::sin(turn);
    cos_tilt_ = std::cos(tilt);
    sin_tilt_ = std::sin(tilt);
    distance_ = 2.5 * symbol.size() * pose.pitch;
  }

  // The screen point of module coordinates (mx, my) of the symbol (its top-left corner is (0, 0)).
  FramePoint screen(double mx, double my) const {
    const double u = (mx - symbol_.size() / 2.0) * pose_.pitch;
    const double v = (my - symbol_.size() / 2.0) * pose_.pitch;
    const double ur = u * cos_turn_ - v * sin_turn_;
    const double vr = u * sin_turn_ + v * cos_turn_;
    const double depth = distance_ + ur * sin_tilt_;
    return {pose_.centre_x + distance_ * ur * cos_tilt_ / depth,
            pose_.centre_y + distance_ * vr / depth};
  }

  // Draws the code, black on white, each pixel the mean of 3 × 3 samples; the quiet zone is the
  // white around it.
  void draw(testing::TestImage& image) const {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int dark = 0;
        for (int sy = 0; sy < 3; ++sy) {
          for (int sx = 0; sx < 3; ++sx) dark += is_dark(x + (sx + 0.5) / 3, y + (sy + 0.5) / 3);
        }
        image.at(x, y) = static_cast<std::uint8_t>(255 - dark * 255 / 9);
      }
    }
  }

 private:
  bool is_dark(double x, double y) const {
    // The inverse of screen().
    const double sx = x - pose_.centre_x;
    const double sy = y - pose_.centre_y;
    const double ur = sx * distance_ / (distance_ * cos_tilt_ - sx * sin_tilt_);
    const double vr = sy * (distance_ + ur * sin_tilt_) / distance_;
    const double u = ur * cos_turn_ + vr * sin_turn_;
    const double v = -ur * sin_turn_ + vr * cos_turn_;
    const double mx = u / pose_.pitch + symbol_.size() / 2.0;
    const double my = v / pose_.pitch + symbol_.size() / 2.0;
    if (mx < 0 || my < 0 || mx >= symbol_.size() || my >= symbol_.size()) return false;
    return symbol_.dark(static_cast<int>(mx), static_cast<int>(my));
  }

  const QrSymbol& symbol_;
  Pose pose_;
  double cos_turn_, sin_turn_, cos_tilt_, sin_tilt_, distance_;
};

double distance(FramePoint a, FramePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

const std::string kPayload = R"({"seat":"intercom-7","site":"Haustür Süd","nonce":"n-5f2c-77a1"})";

struct PoseCase {
  const char* name;
  Pose pose;
};

const PoseCase kPoses[] = {
    {"upright, 2 px modules", {300, 200, 2, 0, 0}},
    {"turned 10°, 3 px", {640, 360, 3, 10, 0}},
    {"turned 45°, 4 px", {700, 380, 4, 45, 0}},
    {"turned 90°, 6 px", {600, 360, 6, 90, 0}},
    {"turned 180°, 3 px", {900, 400, 3, 180, 0}},
    {"tilted 20°, 3 px", {500, 360, 3, 0, 20}},
    {"turned 30° and tilted 20°, 5 px", {640, 360, 5, 30, 20}},
};

TEST(QrLocatorTest, FindsTheThreeFinderCentresWithinAModuleNamedAsPrinted) {
  const QrSymbol symbol = *encode_qr_text(kPayload);
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.name);
    testing::TestImage image(1280, 720, 255);
    const PosedCode code(symbol, c.pose);
    code.draw(image);
    const std::optional<QrRegion> region = locate_qr(image.pixels, image.width, image.height);
    ASSERT_TRUE(region.has_value());
    const double far = symbol.size() - 3.5;
    const struct {
      const char* name;
      FramePoint found;
      FramePoint truth;
    } finders[] = {{"corner", region->corner.centre, code.screen(3.5, 3.5)},
                   {"right", region->right.centre, code.screen(far, 3.5)},
                   {"below", region->below.centre, code.screen(3.5, far)}};
    for (const auto& finder : finders) {
      SCOPED_TRACE(finder.name);
      EXPECT_LT(distance(finder.found, finder.truth), c.pose.pitch);
    }
    // In perspective the pitch on screen varies across the code, by about a tenth here.
    EXPECT_NEAR(region->module, c.pose.pitch, 0.2 * c.pose.pitch);
  }
}

TEST(QrLocatorTest, FindsNoRegionWithoutACode) {
  std::vector<frames::Frame> scenes;
  testing::TestImage blank(1280, 720, 128);
  scenes.push_back({"plain grey", blank.width, blank.height, blank.pixels, ""});
  // The benchmark's rooms, lit unevenly, noisy, blurred and compressed, each without its code.
  const std::vector<frames::CodeSpec> codes = frames::benchmark_codes();
  const std::vector<frames::Condition> conditions = frames::benchmark_conditions();
  for (frames::FrameRequest request : frames::benchmark_requests(codes, conditions)) {
    if (request.module_pixels != 2 || request.code != &codes[0]) continue;
    request.code_shown = false;
    scenes.push_back(frames::make_frame(request));
  }
  ASSERT_EQ(scenes.size(), 1 + 2 * conditions.size());
  for (const frames::Frame& scene : scenes) {
    SCOPED_TRACE(scene.name);
    EXPECT_EQ(locate_qr(scene.pixels, scene.width, scene.height), std::nullopt);
  }
}

TEST(QrLocatorTest, ThreePatternsOutOfShapeAreNoCode) {
  const auto at = [](double x, double y, double module) {
    return FinderPattern{{x, y}, module, 3};
  };
  const struct {
    const char* name;
    std::vector<FinderPattern> patterns;
    bool code;
  } cases[] = {
      {"a code's corners", {at(100, 100, 3), at(400, 100, 3), at(100, 400, 3)}, true},
      {"two patterns", {at(100, 100, 3), at(400, 100, 3)}, false},
      {"in a row", {at(100, 100, 3), at(250, 100, 3), at(400, 100, 3)}, false},
      {"sides 1 : 2", {at(100, 100, 3), at(250, 100, 3), at(100, 400, 3)}, false},
      {"pitches 1 : 2", {at(100, 100, 3), at(400, 100, 6), at(100, 400, 3)}, false},
      {"closer than the smallest code", {at(100, 100, 3), at(124, 100, 3), at(100, 124, 3)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_qr_region(c.patterns).has_value(), c.code);
  }
}

TEST(QrLocatorTest, SizeBeyondThePixelsFindsNothing) {
  const QrSymbol symbol = *encode_qr_text(kPayload);
  testing::TestImage image(640, 480, 255);
  PosedCode(symbol, {320, 240, 3, 0, 0}).draw(image);
  EXPECT_TRUE(find_finder_patterns(image.pixels, 640, 481, 2).empty());
  EXPECT_TRUE(find_finder_patterns(image.pixels, 0, 480, 2).empty());
  EXPECT_EQ(find_finder_patterns(image.pixels, 640, 480, 2).size(), 3u);
}

TEST(QrRegionImagesTest, UprightImageShowsTheCodeAsPrinted) {
  // Located again in the upright image, the code's finders stand square and as printed: the
  // corner's centre kUprightMarginModules from the top and the left, `right` level with it,
  // `below` straight under it (a mirrored or turned image would name them otherwise).
  const QrSymbol symbol = *encode_qr_text(kPayload);
  constexpr double kPitch = 3;
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.name);
    testing::TestImage image(1280, 720, 255);
    PosedCode(symbol, c.pose).draw(image);
    const std::optional<QrRegion> region = locate_qr(image.pixels, image.width, image.height);
    ASSERT_TRUE(region.has_value());
    const GreyPicture upright =
        upright_code(image.pixels, image.width, image.height, *region, kPitch);
    const std::optional<QrRegion> again = locate_qr(upright.pixels, upright.width, upright.height);
    ASSERT_TRUE(again.has_value());
    const double margin = kUprightMarginModules * kPitch;
    EXPECT_NEAR(again->corner.centre.x, margin, kPitch);
    EXPECT_NEAR(again->corner.centre.y, margin, kPitch);
    EXPECT_NEAR(again->right.centre.y, again->corner.centre.y, kPitch);
    EXPECT_NEAR(again->below.centre.x, again->corner.centre.x, kPitch);
    const double side = (symbol.size() - 7) * kPitch;
    EXPECT_NEAR(again->right.centre.x - again->corner.centre.x, side, 0.1 * side);
    EXPECT_NEAR(again->below.centre.y - again->corner.centre.y, side, 0.1 * side);
    EXPECT_NEAR(again->module, kPitch, 0.1 * kPitch);
  }
}

TEST(QrRegionImagesTest, CropHoldsTheCodeAndItsQuietZoneReduced) {
  const QrSymbol symbol = *encode_qr_text(kPayload);
  testing::TestImage image(1280, 720, 255);
  testing::draw_symbol(image, symbol, 400, 200, 6);
  const std::optional<QrRegion> region = locate_qr(image.pixels, image.width, image.height);
  ASSERT_TRUE(region.has_value());
  const PixelBox box = code_box(*region, image.width, image.height);
  const int side = symbol.size() * 6;
  EXPECT_LE(box.left, 400 - 4 * 6);
  EXPECT_LE(box.top, 200 - 4 * 6);
  EXPECT_GE(box.left + box.width, 400 + side + 4 * 6);
  EXPECT_GE(box.top + box.height, 200 + side + 4 * 6);
  const GreyPicture crop = crop_code(image.pixels, image.width, image.height, *region, 2);
  EXPECT_EQ(crop.width, box.width / 2);
  EXPECT_EQ(crop.height, box.height / 2);
  // Module (0, 0) is dark, at 3 px a module after halving.
  const int x = (400 - box.left) / 2 + 1;
  const int y = (200 - box.top) / 2 + 1;
  EXPECT_EQ(crop.pixels[static_cast<std::size_t>(y) * crop.width + x], 0);
  EXPECT_EQ(crop.pixels[static_cast<std::size_t>(y) * crop.width + x - 6], 255);
}

}  // namespace
}  // namespace quorvel
