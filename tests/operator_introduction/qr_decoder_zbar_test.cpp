// The zbar QR reader (the Windows build's only one, the Linux build's second): exact payload bytes
// in binary mode, only decoded codes as candidates, nothing read beyond the pixels given, sizes
// zbar mishandles refused, and nothing kept from one frame to the next.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <limits>

#include "qr_images.h"
#include "scan/qr_reader.h"

namespace quorvel {
namespace {

using testing::TestImage;

// The symbol drawn 3 pixels a module with its quiet zone.
TestImage image_of(const QrSymbol& symbol) {
  const int side = (symbol.size() + 2 * kQrQuietZone) * 3;
  TestImage image(side, side);
  draw_symbol(image, symbol, kQrQuietZone * 3, kQrQuietZone * 3, 3);
  return image;
}

class QrDecoderZbarTest : public ::testing::Test {
 protected:
  std::vector<QrCandidate> find(const TestImage& image) const {
    return decoder_->find_candidates(image.pixels, image.width, image.height);
  }
  std::unique_ptr<QrReader> decoder_ = make_zbar_qr_reader();
};

TEST_F(QrDecoderZbarTest, PayloadsAreExactBytesUpToTheLargestSymbol) {
  // The same table as the Linux decoder's test (qr_decoder_test.cpp): both decoders return these
  // bytes. Without binary mode zbar would turn the UTF-8 into Shift-JIS and cut at the NUL.
  for (const testing::ExactPayload& c : testing::exact_payloads()) {
    SCOPED_TRACE(c.name);
    const std::vector<QrCandidate> candidates = find(image_of(c.symbol));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_TRUE(testing::same_bytes(candidates[0].payload, c.bytes)) << candidates[0].failure;
    EXPECT_TRUE(candidates[0].failure.empty());
  }
}

TEST_F(QrDecoderZbarTest, UndecodableCodeIsNoCandidate) {
  // zbar reports only codes that decoded; the Linux decoder would give two candidates here.
  TestImage image(640, 480);
  draw_symbol(image, testing::undecodable_symbol(), 40, 40, 6);
  draw_symbol(image, *encode_qr_text("{\"code\":\"good one\"}"), 400, 260, 6);
  const std::vector<QrCandidate> candidates = find(image);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(first_payload(candidates), "{\"code\":\"good one\"}");
}

TEST_F(QrDecoderZbarTest, TwoCodesAreBothFound) {
  TestImage image(640, 480);
  draw_symbol(image, *encode_qr_text("top left"), 40, 40, 6);
  draw_symbol(image, *encode_qr_text("bottom right"), 400, 260, 6);
  std::vector<std::string> payloads;
  for (const QrCandidate& candidate : find(image)) payloads.push_back(candidate.payload.value());
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads, (std::vector<std::string>{"bottom right", "top left"}));
}

TEST_F(QrDecoderZbarTest, NothingFromOneFrameIsLeftForTheNext) {
  const TestImage code = image_of(*encode_qr_text("intercom-7"));
  TestImage blank(code.width, code.height, 128);
  EXPECT_EQ(first_payload(find(code)), "intercom-7");
  EXPECT_TRUE(find(blank).empty());
  EXPECT_EQ(first_payload(find(code)), "intercom-7");
}

TEST_F(QrDecoderZbarTest, ImageWithoutCodeHasNoCandidates) {
  TestImage image(320, 240, 128);
  for (int x = 0; x < 320; x += 7) image.at(x, x % 240) = 0;
  EXPECT_TRUE(find(image).empty());
}

TEST_F(QrDecoderZbarTest, SizeBeyondThePixelsOrNotPositiveFindsNothing) {
  // A real code in the pixels, so that only the size check can explain an empty answer; the
  // vector ends exactly at the pixels, so a read past them is the address sanitizer's to catch.
  const TestImage image = image_of(*encode_qr_text("intercom-7"));
  const int w = image.width;
  const int h = image.height;
  constexpr int kMax = std::numeric_limits<int>::max();
  struct Case {
    const char* name;
    std::size_t pixel_count;
    int width;
    int height;
  } cases[] = {
      {"one row more", image.pixels.size(), w, h + 1},
      {"one column more", image.pixels.size(), w + 1, h},
      {"one pixel short", image.pixels.size() - 1, w, h},
      {"first hundred pixels", 100, w, h},
      {"product beyond int", image.pixels.size(), 65536, 65536},
      {"largest int sides", image.pixels.size(), kMax, kMax},
      {"zero width", image.pixels.size(), 0, h},
      {"zero height", image.pixels.size(), w, 0},
      {"negative width", image.pixels.size(), -w, h},
      {"negative both", image.pixels.size(), -w, -h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> pixels(image.pixels.data(), c.pixel_count);
    EXPECT_TRUE(decoder_->find_candidates(pixels, c.width, c.height).empty());
  }
  // The same view with its true size does hold the code.
  EXPECT_EQ(first_payload(find(image)), "intercom-7");
}

TEST_F(QrDecoderZbarTest, ImageOfMoreThanIntMaxPixelsIsRefusedUnread) {
  // zbar's QR reader computes width × height and pixel offsets in int, so such an image would be
  // read and written out of bounds. The pixels are an inaccessible mapping: any read crashes.
  constexpr int kSide = 46341;  // 46341² = 2147488281, INT_MAX + 4634
  const std::size_t size = static_cast<std::size_t>(kSide) * kSide;
  void* mapping =
      mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::span<const std::uint8_t> pixels(static_cast<const std::uint8_t*>(mapping), size);
  const std::vector<QrCandidate> candidates = decoder_->find_candidates(pixels, kSide, kSide);
  munmap(mapping, size);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_FALSE(candidates[0].payload.has_value());
  EXPECT_EQ(candidates[0].failure, "reader failed: image of more pixels than zbar reads");
}

}  // namespace
}  // namespace quorvel
