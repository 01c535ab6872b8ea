// Grey test images of QR symbols made with the console's encoder, for the decoder and scan tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include "qr/qr_encoder.h"

namespace quorvel::testing {

struct TestImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // grey, row by row

  explicit TestImage(int w, int h, std::uint8_t fill = 255)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Draws the symbol with its top-left module at (left, top), `scale` pixels per module.
inline void draw_symbol(TestImage& image, const QrSymbol& symbol, int left, int top, int scale) {
  for (int my = 0; my < symbol.size(); ++my) {
    for (int mx = 0; mx < symbol.size(); ++mx) {
      const bool dark = symbol.dark(mx, my);
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          image.at(left + mx * scale + dx, top + my * scale + dy) = dark ? 0 : 255;
        }
      }
    }
  }
}

// A well-formed symbol whose data cannot be decoded: one segment of `mode` claiming `count`
// characters, holding the `bit_count` low bits of `value`. The error correction is intact, so the
// code is found and read, and fails only in its content.
inline QrSymbol symbol_with_bad_content(qrcodegen::QrSegment::Mode mode, int count, int value,
                                        int bit_count) {
  std::vector<bool> bits;
  for (int i = bit_count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
  const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
      {qrcodegen::QrSegment(mode, count, bits)}, qrcodegen::QrCode::Ecc::MEDIUM);
  std::vector<bool> modules;
  for (int y = 0; y < code.getSize(); ++y) {
    for (int x = 0; x < code.getSize(); ++x) modules.push_back(code.getModule(x, y));
  }
  return QrSymbol(code.getVersion(), code.getSize(), std::move(modules));
}

// Three digits whose 10-bit value is 1023: not a number the numeric mode can hold.
inline QrSymbol undecodable_symbol() {
  return symbol_with_bad_content(qrcodegen::QrSegment::Mode::NUMERIC, 3, 1023, 10);
}

// Symbols whose payloads both decoders must return byte for byte, from a short JSON text to the
// largest a symbol holds.
struct ExactPayload {
  const char* name;
  std::string bytes;
  QrSymbol symbol;
};

// The symbol of `bytes` as one byte segment at level L, the lowest: the console's encoder keeps
// level M at least, so a full version 40-L symbol (2953 bytes) has to be made here.
inline QrSymbol byte_symbol_at_level_low(const std::string& bytes) {
  const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(
      {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))},
      qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION,
      /*mask=*/-1, /*boostEcl=*/false);
  std::vector<bool> modules;
  for (int y = 0; y < code.getSize(); ++y) {
    for (int x = 0; x < code.getSize(); ++x) modules.push_back(code.getModule(x, y));
  }
  return QrSymbol(code.getVersion(), code.getSize(), std::move(modules));
}

// Whether a decoded payload is `want`; on a difference, where it starts (the payloads run to
// thousands of bytes, too long to print whole).
inline ::testing::AssertionResult same_bytes(const std::optional<std::string>& got,
                                             const std::string& want) {
  if (!got) return ::testing::AssertionFailure() << "no payload";
  if (*got == want) return ::testing::AssertionSuccess();
  const auto [at, _] = std::mismatch(got->begin(), got->end(), want.begin(), want.end());
  const auto offset = static_cast<std::size_t>(at - got->begin());
  return ::testing::AssertionFailure()
         << got->size() << " bytes instead of " << want.size() << ", first difference at byte "
         << offset << ": " << ::testing::PrintToString(got->substr(offset, 16)) << " instead of "
         << ::testing::PrintToString(want.substr(offset, 16));
}

inline std::vector<ExactPayload> exact_payloads() {
  const std::string json = R"({"seat_id":"intercom-7","nonce":"n-5f2c"})";
  const std::string utf8 = "intercom-\xE6\x9D\xB1\xE4\xBA\xAC-\xC3\xA9";  // intercom-東京-é
  const std::string nul = std::string("{\"a\":1}\0tail \xC3\xA9", 15);
  // 2331 bytes: the most a version 40-M symbol holds, the largest the console's encoder makes.
  std::string largest_m = "{\"pad\":\"";
  largest_m += std::string(2331 - largest_m.size() - 2, 'x') + "\"}";
  // 2953 bytes, every byte value many times over: a full version 40-L symbol.
  std::string largest_l(2953, '\0');
  for (std::size_t i = 0; i < largest_l.size(); ++i) largest_l[i] = static_cast<char>(i * 7 % 256);
  return {
      {"ascii json", json, *encode_qr_text(json)},
      {"utf-8 text", utf8, *encode_qr_text(utf8)},
      {"nul inside", nul, *encode_qr_text(nul)},
      {"2331 bytes at 40-M", largest_m, *encode_qr_text(largest_m)},
      {"2953 bytes at 40-L", largest_l, byte_symbol_at_level_low(largest_l)},
  };
}

}  // namespace quorvel::testing
