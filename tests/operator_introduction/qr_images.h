// Grey test images of QR symbols made with the console's encoder, for the decoder and scan tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace quorvel::testing
