// Test-only stand-in for the console's QR bitmap writer (24-bit bottom-up BMP of a QR symbol,
// four-module quiet zone, 768 / N pixels per module), used by the driver until that writer is
// part of the console's sources. Pure; any thread.
#pragma once

#include <string>

#include "common/error.h"
#include "qr/qr_encoder.h"

namespace quorvel::stand_in {

// The whole BMP file of the symbol; `side` receives the image side in pixels.
Result<std::string> qr_bitmap_file(const QrSymbol& symbol, int& side);

}  // namespace quorvel::stand_in
