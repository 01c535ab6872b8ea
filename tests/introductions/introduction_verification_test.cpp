// Verification of introductions: the fifteen tests in their order, the seat binding, strict
// base64, the curve-point test and Ed25519 itself (RFC 8032 vectors and hand-made cases).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "introductions/nyr_introduction.h"
#include "support/test_authority.h"

namespace quorvel {
namespace {

using testing::TestAuthority;

// Checks the verification of introductions, from whole records down to the building blocks. The
// fixture signs a valid record with one test authority; the record tests then change the record,
// the time or the key and compare the error with the expected one, which also pins down the order
// of the checks. Further tests call the base64 decoder, the curve-point test and the signature
// check directly with fixed values. Small helpers turn the hex texts of the tables into bytes and
// keys, and with_s_plus_order makes a variant of a signature whose S is too large.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // An empty text gives no bytes, as the message of TEST 1 needs. The bound i + 1 leaves out an
  // odd last digit, which has no partner.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Two digits make one byte, so d7 becomes 13 * 16 + 7 = 215.
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The text must not decode to more bytes than a PublicKey holds, since std::copy does not check
// the room. A shorter text leaves the remaining bytes zero.
PublicKey key_from_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = from_hex(hex);
  PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return encode_base64(bytes.data(), bytes.size()); }

// Adds the group order L to the S half of a signature (little-endian): same point, S >= L.
std::vector<std::uint8_t> with_s_plus_order(std::vector<std::uint8_t> signature) {
  const std::vector<std::uint8_t> order =
      from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S fills bytes 32 to 63, and R before it stays as it was. With 0xf0 in the signature and 0xed
    // in the order the sum is 0x1dd, so 0xdd is stored and 1 is carried into the next byte.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // The last carry can be dropped: a valid S is below L, so the sum is below 2L and its top byte
  // is at most 0x20. The parameter is a copy, so the caller's signature is unchanged.
  return signature;
}

// A fixed time and not the real clock, so the time windows hold whenever the tests run.
constexpr std::uint64_t kNow = 1'700'000'000;

// GoogleTest builds a new fixture for each test, and valid() returns a new signed record at each
// call, so a change made to one record does not reach another case.
class IntroductionVerificationTest : public ::testing::Test {
 protected:
  TestAuthority authority = TestAuthority::from_seed(7);
  // This authority did not sign the record, so verifying with its key has to end in
  // InvalidSignature.
  TestAuthority other_authority = TestAuthority::from_seed(8);

  // The record is issued 60 seconds before kNow and expires 600 seconds after it, for the seat
  // intercom-7. The cases on time and seat count on these values.
  NyrAuthorizedIntroduction valid() const {
    return authority.signed_copy(testing::make_introduction("intercom-7", kNow - 60, kNow + 600));
  }
  std::vector<std::uint8_t> valid_signature() const {
    return *decode_base64_strict(valid().signature_b64);
  }
};

// An error is built either from a SecureIntroductionError, whose text is wrapped in
// Introduction(...), or from a Kind, whose text stands alone. Later tests compare errors through
// to_text, so different errors need different texts.
TEST_F(IntroductionVerificationTest, TextForms) {
  using K = NyrIntroductionError::Kind;
  using S = SecureIntroductionError;
  const std::pair<NyrIntroductionError, const char*> cases[] = {
      {S::WrongSchema, "Introduction(WrongSchema)"},
      {S::WrongPurpose, "Introduction(WrongPurpose)"},
      {S::EmptyIntroductionId, "Introduction(EmptyIntroductionId)"},
      {S::EmptySeatId, "Introduction(EmptySeatId)"},
      {S::EmptyNonce, "Introduction(EmptyNonce)"},
      {S::InvalidTimeWindow, "Introduction(InvalidTimeWindow)"},
      {S::Expired, "Introduction(Expired)"},
      {K::EmptyNyrIssuerId, "EmptyNyrIssuerId"},
      {K::EmptySeatEntitlementId, "EmptySeatEntitlementId"},
      {K::EmptySignature, "EmptySignature"},
      {K::InvalidPublicKey, "InvalidPublicKey"},
      {K::InvalidSignatureEncoding, "InvalidSignatureEncoding"},
      {K::InvalidSignatureLength, "InvalidSignatureLength"},
      {K::Serialization, "Serialization"},
      {K::InvalidSignature, "InvalidSignature"},
      {K::SeatBindingMismatch, "SeatBindingMismatch"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_text(error), text);
}

TEST_F(IntroductionVerificationTest, ValidIntroductionPasses) {
  EXPECT_TRUE(verify_nyr_introduction(valid(), kNow, authority.public_key()));
  EXPECT_TRUE(
      verify_nyr_authorized_introduction(valid(), "intercom-7", kNow, authority.public_key()));
}

// Each case changes a valid, signed record (re-signing where the change is not the point), and
// the first failing test in the order decides.
TEST_F(IntroductionVerificationTest, FirstFailingTestWins) {
  using K = NyrIntroductionError::Kind;
  using S = SecureIntroductionError;
  using Change = std::function<void(NyrAuthorizedIntroduction&, std::uint64_t& now, PublicKey& key)>;
  const TestAuthority& signer = authority;
  // Builds a change that edits the record and signs it again afterwards. The edited member is then
  // the only thing wrong, so if its check were gone the record would pass instead of failing on
  // the signature and hiding the loss.
  auto resigned = [&signer](std::function<void(NyrAuthorizedIntroduction&)> edit) -> Change {
    // edit is captured by copy because the returned function outlives this call. The signer can
    // stay a reference, since the fixture lives until the test ends.
    return [&signer, edit](NyrAuthorizedIntroduction& r, std::uint64_t&, PublicKey&) {
      edit(r);
      signer.sign(r);
    };
  };
  // White space outside ASCII: U+00A0, U+3000 and U+2028. The cases built from them require the
  // blank check to know Unicode white space too.
  const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80",
                    line_separator = "\xE2\x80\xA8";
  struct Case {
    const char* name;
    Change change;
    // The expiry time itself is already too late: with now equal to expires_at_unix the record is
    // expired, and one second earlier it passes. A record whose issue time still lies ahead is not
    // refused for that, so the case 30 seconds before issue expects nullopt.
    std::optional<NyrIntroductionError> expected;  // nullopt: passes
  } cases[] = {
      {"schema with a trailing space",
       resigned([](auto& r) { r.introduction.schema += " "; }), S::WrongSchema},
      {"schema in upper case",
       resigned([](auto& r) { r.introduction.schema = "QUORVEL-INTRODUCTION-V1"; }), S::WrongSchema},
      {"other schema version",
       resigned([](auto& r) { r.introduction.schema = "quorvel-introduction-v2"; }), S::WrongSchema},
      {"wrong schema and expired at once",
       [&](auto& r, auto& now, auto&) {
         // The record is not signed again, so the schema, the expiry and the signature are all
         // wrong at once. The schema check comes first and decides the error.
         r.introduction.schema = "x";
         now = r.introduction.expires_at_unix + 100;
       },
       S::WrongSchema},
      {"other purpose", resigned([](auto& r) { r.introduction.purpose = "Establish-contact"; }),
       S::WrongPurpose},
      {"empty introduction id", resigned([](auto& r) { r.introduction.introduction_id = ""; }),
       S::EmptyIntroductionId},
      {"seat id of spaces, tabs and no-break spaces",
       resigned([&](auto& r) { r.introduction.from_seat_id = " \t" + nbsp + " "; }), S::EmptySeatId},
      {"seat id of an ideographic space",
       resigned([&](auto& r) { r.introduction.from_seat_id = ideographic_space; }), S::EmptySeatId},
      {"nonce of a line separator",
       resigned([&](auto& r) { r.introduction.nonce = line_separator; }), S::EmptyNonce},
      {"issued equal to expiry",
       resigned([](auto& r) { r.introduction.issued_at_unix = r.introduction.expires_at_unix; }),
       S::InvalidTimeWindow},
      {"issued after expiry, also expired",
       [&](auto& r, auto& now, auto&) {
         // The window is reversed by one second and now is five seconds past expiry, so both time
         // checks would fail; the window is checked first.
         r.introduction.issued_at_unix = r.introduction.expires_at_unix + 1;
         now = r.introduction.expires_at_unix + 5;
       },
       S::InvalidTimeWindow},
      {"now equal to expiry",
       [](auto& r, auto& now, auto&) { now = r.introduction.expires_at_unix; }, S::Expired},
      {"now one second before expiry",
       [](auto& r, auto& now, auto&) { now = r.introduction.expires_at_unix - 1; }, std::nullopt},
      {"issued in the future but not expired",
       [](auto& r, auto& now, auto&) { now = r.introduction.issued_at_unix - 30; }, std::nullopt},
      {"blank issuer", resigned([](auto& r) { r.nyr_issuer_id = " "; }), K::EmptyNyrIssuerId},
      {"empty entitlement", resigned([](auto& r) { r.seat_entitlement_id = ""; }),
       K::EmptySeatEntitlementId},
      {"empty signature", [](auto& r, auto&, auto&) { r.signature_b64 = ""; }, K::EmptySignature},
      {"blank signature", [](auto& r, auto&, auto&) { r.signature_b64 = "\n \t"; }, K::EmptySignature},
      {"off-curve key",
       [](auto&, auto&, auto& key) { key = key_from_hex(std::string("02") + std::string(62, '0')); },
       K::InvalidPublicKey},
      {"off-curve key is reported before a bad signature text",
       [](auto& r, auto&, auto& key) {
         // 02 followed by zeros encodes y = 2, which has no x on the curve. The signature text set
         // next would fail too, so the case shows that the key is checked before the signature is
         // decoded.
         key = key_from_hex(std::string("02") + std::string(62, '0'));
         r.signature_b64 = "not base64!";
       },
       K::InvalidPublicKey},
      {"signature with a line break at its end",
       [](auto& r, auto&, auto&) { r.signature_b64 += "\n"; }, K::InvalidSignatureEncoding},
      {"signature without padding",
       [](auto& r, auto&, auto&) { r.signature_b64.resize(r.signature_b64.size() - 2); },
       K::InvalidSignatureEncoding},
      {"signature in the URL-safe alphabet",
       [](auto& r, auto&, auto&) { r.signature_b64 = std::string(86, '-') + "_="; },
       K::InvalidSignatureEncoding},
      {"signature with non-canonical last bits",
       [](auto& r, auto&, auto&) { r.signature_b64 = std::string(85, 'A') + "B=="; },
       K::InvalidSignatureEncoding},
      {"63-byte signature",
       [](auto& r, auto&, auto&) { r.signature_b64 = b64(std::vector<std::uint8_t>(63, 1)); },
       K::InvalidSignatureLength},
      {"65-byte signature",
       [](auto& r, auto&, auto&) { r.signature_b64 = b64(std::vector<std::uint8_t>(65, 1)); },
       K::InvalidSignatureLength},
      {"changed nonce", [](auto& r, auto&, auto&) { r.introduction.nonce += "x"; },
       K::InvalidSignature},
      {"issued time off by one", [](auto& r, auto&, auto&) { r.introduction.issued_at_unix += 1; },
       K::InvalidSignature},
      {"changed entitlement", [](auto& r, auto&, auto&) { r.seat_entitlement_id = "e2"; },
       K::InvalidSignature},
      {"another authority's key",
       [&](auto&, auto&, auto& key) { key = other_authority.public_key(); }, K::InvalidSignature},
      {"S not below the group order",
       [](auto& r, auto&, auto&) {
         // Adding L leaves [S]B unchanged, because [L]B is the neutral point, so the signature
         // equation still holds. S therefore needs a range check of its own; without it one
         // signature would have two accepted forms.
         r.signature_b64 = b64(with_s_plus_order(*decode_base64_strict(r.signature_b64)));
       },
       K::InvalidSignature},
  };
  // A 64-byte signature takes 88 characters with two padding signs. The texts of 86 dashes, an
  // underscore and one sign, and of 85 letters A, a B and two signs, also have 88 characters, so
  // it is the alphabet and the unused last bits that get them refused, not the length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Record, time and key are set anew for each case. The change receives all three by reference,
    // so a single case can shift several of them.
    NyrAuthorizedIntroduction record = valid();
    std::uint64_t now = kNow;
    PublicKey key = authority.public_key();
    c.change(record, now, key);
    const Verification result = verify_nyr_introduction(record, now, key);
    if (!c.expected) {
      EXPECT_TRUE(result) << to_text(result.error());
    } else {
      ASSERT_FALSE(result);
      // Comparing the texts makes a failure print the names of both errors.
      EXPECT_EQ(to_text(result.error()), to_text(*c.expected));
    }
  }
}

// The seat has to match byte for byte, without folding case or trimming spaces. The last case uses
// kNow + 600, which is exactly the expiry time, together with a wrong seat: the expiry is
// reported, so the seat is compared only after the time checks.
TEST_F(IntroductionVerificationTest, SeatBinding) {
  struct Case {
    const char* name;
    std::string expected_seat;
    std::uint64_t now;
    std::optional<std::string> error;
  } cases[] = {
      {"same seat", "intercom-7", kNow, std::nullopt},
      {"letter case differs", "Intercom-7", kNow, "SeatBindingMismatch"},
      {"trailing space", "intercom-7 ", kNow, "SeatBindingMismatch"},
      {"other seat", "console-1", kNow, "SeatBindingMismatch"},
      {"expired and other seat: expiry wins", "console-1", kNow + 600, "Introduction(Expired)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification result =
        verify_nyr_authorized_introduction(valid(), c.expected_seat, c.now, authority.public_key());
    if (!c.error) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(to_text(result.error()), *c.error);
    }
  }
}

// A key of small order is not refused: with the neutral point as key, R = neutral point and
// S = 0 satisfy [S]B - [k]A = R for every payload.
TEST_F(IntroductionVerificationTest, SmallOrderKeyIsNotRefused) {
  // The neutral point has y = 1, written with the lowest byte first: 01 and then 31 zero bytes.
  const PublicKey neutral = key_from_hex("01" + std::string(62, '0'));
  NyrAuthorizedIntroduction record = valid();
  std::vector<std::uint8_t> signature(64, 0);
  // The first 32 bytes are R, so this gives R the same encoding as the key, while S stays zero.
  signature[0] = 1;
  record.signature_b64 = b64(signature);
  EXPECT_TRUE(verify_nyr_introduction(record, kNow, neutral));
  // The record is not signed again. The new nonce changes the payload and with it k, but a
  // multiple of the neutral point is still the neutral point.
  record.introduction.nonce = "anything else";
  EXPECT_TRUE(verify_nyr_introduction(record, kNow, neutral));
}

TEST_F(IntroductionVerificationTest, ReadRecordVerifiesWhateverTheLayout) {
  const NyrAuthorizedIntroduction record = valid();
  const std::string pretty = testing::introduction_json(record, 4);
  // substr(1) drops the opening brace, which the new prefix supplies, so the unknown member comes
  // first.
  const std::string with_extra = "{\"extra\":{\"a\":[1]}," + testing::introduction_json(record).substr(1);
  // The three texts carry the same signature and it has to verify for each, so the signed payload
  // must depend on the values read and not on how the text was laid out.
  for (const std::string& text : {testing::introduction_json(record), pretty, with_extra}) {
    SCOPED_TRACE(text);
    const Result<NyrAuthorizedIntroduction> read = read_nyr_introduction(text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(verify_nyr_introduction(*read, kNow, authority.public_key()));
  }
}

TEST_F(IntroductionVerificationTest, Rfc8032Vectors) {
  struct Case {
    const char* name;
    const char* public_key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
       "c6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431"
       "e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PublicKey key = key_from_hex(c.public_key);
    const std::vector<std::uint8_t> message_bytes = from_hex(c.message);
    const std::string message(message_bytes.begin(), message_bytes.end());
    std::vector<std::uint8_t> signature = from_hex(c.signature);
    EXPECT_TRUE(is_ed25519_point(key));
    EXPECT_TRUE(verify_ed25519_signature(key, signature, message));
    EXPECT_FALSE(verify_ed25519_signature(key, signature, message + "x"));
    // The helper works on a copy, so signature itself is still valid for the steps that follow.
    EXPECT_FALSE(verify_ed25519_signature(key, with_s_plus_order(signature), message));
    signature[5] ^= 0x01;  // R changed
    EXPECT_FALSE(verify_ed25519_signature(key, signature, message));
    // Flipping the same bit again restores R, so the next check has only S wrong: byte 5 lies in
    // R, and byte 40 lies in S.
    signature[5] ^= 0x01;
    signature[40] ^= 0x01;  // S changed
    EXPECT_FALSE(verify_ed25519_signature(key, signature, message));
  }
}

TEST_F(IntroductionVerificationTest, CurvePointTest) {
  // These 62 digits are 31 bytes, which makes 32 with the two digits put in front. A key holds y
  // with the lowest byte first, and the top bit of the last byte is the sign of x, so a final 80
  // sets only the sign.
  const std::string zeros(62, '0');
  struct Case {
    const char* name;
    std::string key_hex;
    bool on_curve;
  } cases[] = {
      {"y = 0", "00" + zeros, true},
      {"neutral point, y = 1", "01" + zeros, true},
      {"y = 2 has no x", "02" + zeros, false},
      {"y = 7 has no x", "07" + zeros, false},
      {"y = p - 1, a point of order 2",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p + 2 reduces to 2", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       false},
      {"sign bit set on a valid y", "00" + std::string(60, '0') + "80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A y belongs to a point when x^2 = (y^2 - 1) / (d y^2 + 1) has a root modulo p = 2^255 - 19.
    // For y = 1 the numerator is 0 and x is 0. For y = 0 a root of -1 is needed, which exists
    // because p leaves 1 when divided by 4.
    EXPECT_EQ(is_ed25519_point(key_from_hex(c.key_hex)), c.on_curve);
  }
  EXPECT_TRUE(is_ed25519_point(authority.public_key()));
}

// Against an independent computation: which y from 0 to 63 have an x, and some random keys.
TEST_F(IntroductionVerificationTest, CurvePointTestAgreesWithReference) {
  // The lowest byte, 0x7b, is 01111011 in binary: bits 2 and 7 are clear, in line with y = 2 and y
  // = 7 in the table of CurvePointTest.
  constexpr std::uint64_t kOnCurveMask = 0xf7d91dab7fadc67b;  // bit y set when y has an x
  for (int y = 0; y < 64; ++y) {
    SCOPED_TRACE(y);
    PublicKey key{};
    // Values up to 63 fit into the lowest byte. The other bytes stay zero, and so does the sign
    // bit.
    key[0] = static_cast<std::uint8_t>(y);
    EXPECT_EQ(is_ed25519_point(key), ((kOnCurveMask >> y) & 1) != 0);
  }
  const std::pair<const char*, bool> random_keys[] = {
      {"457c769f39d8644199c0e5bdbcfbc85b37ce91cbde1fc1b0ea6b44f198a1b66b", true},
      {"29fe69bd9e8ceba6a07d1dec25b1b087efe26c07ff0d21d7db0b33773b9c5263", true},
      {"74d37ff136eac13f553223a63841460d3b6aa1e68d682728f610fb1cbfec962f", true},
      {"a2e81478007152dea8651f3fce59796168e9338b87fe1a1a45cfed92ac11ea1f", false},
      {"99735b0320db2ebba29a7b376c967c681d288c47b1829c2e219c95ea4ee6086f", true},
      {"459506c4f129b2635ed2db28768b0dc357d311cc481e6a12ea4286238e34184f", false},
  };
  for (const auto& [hex, on_curve] : random_keys) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(is_ed25519_point(key_from_hex(hex)), on_curve);
  }
}

// Among the texts that stand for the same bytes only one may be accepted. In Zg== the g is 32,
// binary 100000: its first two bits complete the letter f and the other four are unused. In Zh==
// the h is 33, so an unused bit is set and the text is refused, although dropping that bit would
// give f again.
TEST_F(IntroductionVerificationTest, StrictBase64) {
  struct Case {
    std::string text;
    // The empty text is accepted and decodes to zero bytes, so an empty string here means
    // something other than nullopt.
    std::optional<std::string> decoded;  // nullopt: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", std::nullopt},     // length not a multiple of 4
      {"Zg", std::nullopt},      // padding missing
      {"Zh==", std::nullopt},    // unused bits set
      {"Zm9=", std::nullopt},    // unused bits set
      {"Z===", std::nullopt},    // too much padding
      {"=Zg=", std::nullopt},    // padding inside
      {"Zg==Zg==", std::nullopt},
      {"Zm9v\n", std::nullopt},  // white space
      {"Zm 9", std::nullopt},
      {"-_8=", std::nullopt},    // URL-safe alphabet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::vector<std::uint8_t>> decoded = decode_base64_strict(c.text);
    if (!c.decoded) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, ErrorKind::Base64);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded);
      // Encoding the bytes again has to give the very same text, which ties the decoder and
      // encode_base64 to one form of padding and alphabet.
      EXPECT_EQ(encode_base64(decoded->data(), decoded->size()), c.text);
    }
  }
}

}  // namespace
}  // namespace quorvel
