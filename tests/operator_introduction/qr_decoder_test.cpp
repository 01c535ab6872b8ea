// The Linux console's first QR reader (zxing-cpp): candidates in the order found, undecodable codes
// kept as candidates, and the first non-empty payload chosen.
#include <gtest/gtest.h>

#include "qr_images.h"
#include "scan/qr_reader.h"

namespace quorvel {
namespace {

using testing::TestImage;

// Draws QR symbols into grey images in memory, hands the pixels with their width and height to the
// reader, and checks the candidates that come back. GoogleTest constructs the fixture anew for
// each test, so a reader is not shared between tests. Several tests pass the candidates on to
// first_payload, which reduces the list to one optional text; its own table test needs no image.
// Where candidates are indexed, their count is asserted first, because a failed ASSERT ends the
// test before the access.
class QrDecoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<QrReader> decoder_ = make_zxing_qr_reader();
};

TEST_F(QrDecoderTest, FirstPayloadSkipsFailedAndEmptyCandidates) {
  struct Case {
    const char* name;
    std::vector<QrCandidate> candidates;
    // An empty optional stands for a code that was found but not decoded, while an empty string is
    // a decoded code without text. Both are passed over, so the row with "" and then "b" expects
    // "b".
    std::optional<std::string> payload;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"only failures",
       {{std::nullopt, "ChecksumError"}, {std::nullopt, "FormatError"}},
       std::nullopt},
      {"empty then text", {{std::string(), ""}, {std::string("b"), ""}}, "b"},
      {"failure, then two payloads",
       {{std::nullopt, "ChecksumError"}, {"first", ""}, {"second", ""}},
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_payload(c.candidates), c.payload);
  }
}

TEST_F(QrDecoderTest, UndecodableFirstCodeGivesWayToTheSecond) {
  TestImage image(640, 480);
  draw_symbol(image, testing::undecodable_symbol(), 40, 40, 6);
  draw_symbol(image, *encode_qr_text("{\"code\":\"good one\"}"), 400, 260, 6);

  const std::vector<QrCandidate> candidates =
      decoder_->find_candidates(image.pixels, image.width, image.height);
  ASSERT_EQ(candidates.size(), 2u);
  // The streamed dereference runs only when the expectation fails, which is when the payload holds
  // a value.
  EXPECT_FALSE(candidates[0].payload.has_value()) << *candidates[0].payload;
  EXPECT_FALSE(candidates[0].failure.empty());
  ASSERT_TRUE(candidates[1].payload.has_value()) << candidates[1].failure;
  EXPECT_EQ(first_payload(candidates), "{\"code\":\"good one\"}");
}

TEST_F(QrDecoderTest, ContentThatBreaksTheReaderIsAFailedCandidate) {
  // Contents that make the reader give up with an exception: an alphanumeric pair value beyond
  // 44 × 45 + 44, and a byte count longer than the data.
  struct Case {
    const char* name;
    // Two alphanumeric characters share 11 bits, which can hold 2047, while the highest valid pair
    // is 44 × 45 + 44 = 2024. The second symbol announces 200 bytes but supplies the 8 bits of
    // one.
    QrSymbol symbol;
  } cases[] = {
      {"alphanumeric value out of range",
       testing::symbol_with_bad_content(qrcodegen::QrSegment::Mode::ALPHANUMERIC, 2, 2047, 11)},
      {"byte count beyond the data",
       testing::symbol_with_bad_content(qrcodegen::QrSegment::Mode::BYTE, 200, 'A', 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image(320, 240);
    draw_symbol(image, c.symbol, 40, 40, 6);
    const std::vector<QrCandidate> candidates =
        decoder_->find_candidates(image.pixels, image.width, image.height);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_FALSE(candidates[0].payload.has_value());
    EXPECT_FALSE(candidates[0].failure.empty());
    EXPECT_EQ(first_payload(candidates), std::nullopt);
  }
}

TEST_F(QrDecoderTest, TwoGoodCodesGiveTheFirstFound) {
  TestImage image(640, 480);
  draw_symbol(image, *encode_qr_text("top left"), 40, 40, 6);
  draw_symbol(image, *encode_qr_text("bottom right"), 400, 260, 6);
  const std::vector<QrCandidate> candidates =
      decoder_->find_candidates(image.pixels, image.width, image.height);
  ASSERT_EQ(candidates.size(), 2u);
  ASSERT_TRUE(candidates[0].payload.has_value());
  // Compared with the candidate, not with a fixed text, so either code may be found first.
  EXPECT_EQ(first_payload(candidates), candidates[0].payload);
}

TEST_F(QrDecoderTest, PayloadIsTheCodesExactBytes) {
  // Byte mode carries raw UTF-8, a line break and a NUL unchanged.
  const std::string text = std::string("{\"seat\":\"caf\xC3\xA9\"}\n") + std::string(1, '\0');
  TestImage image(320, 240);
  draw_symbol(image, *encode_qr_text(text), 60, 40, 5);
  const std::vector<QrCandidate> candidates =
      decoder_->find_candidates(image.pixels, image.width, image.height);
  // The string comparison includes the length, so a payload cut at the trailing NUL would fail.
  EXPECT_EQ(first_payload(candidates), text);
}

TEST_F(QrDecoderTest, PayloadsAreExactBytesUpToTheLargestSymbol) {
  // The same table as the Windows decoder's test (qr_decoder_zbar_test.cpp): both decoders
  // return these bytes.
  for (const testing::ExactPayload& c : testing::exact_payloads()) {
    SCOPED_TRACE(c.name);
    // Three pixels a module, with the quiet zone counted on both sides; drawing at kQrQuietZone *
    // 3 centres the symbol.
    const int side = (c.symbol.size() + 2 * kQrQuietZone) * 3;
    TestImage image(side, side);
    draw_symbol(image, c.symbol, kQrQuietZone * 3, kQrQuietZone * 3, 3);
    const std::vector<QrCandidate> candidates =
        decoder_->find_candidates(image.pixels, image.width, image.height);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_TRUE(testing::same_bytes(candidates[0].payload, c.bytes)) << candidates[0].failure;
  }
}

TEST_F(QrDecoderTest, ImageWithoutCodeHasNoCandidates) {
  TestImage image(320, 240, 128);
  // Scattered black dots on mid grey; the modulo keeps the row inside the 240 lines, so x = 245
  // lands on row 5.
  for (int x = 0; x < 320; x += 7) image.at(x, x % 240) = 0;
  EXPECT_TRUE(decoder_->find_candidates(image.pixels, image.width, image.height).empty());
  // A view shorter than its size is not read at all.
  EXPECT_TRUE(decoder_->find_candidates(std::span(image.pixels).first(100), 320, 240).empty());
}

}  // namespace
}  // namespace quorvel
