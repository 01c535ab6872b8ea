// The SVG image of a QR symbol as stored beside an outbound introduction: five lines, a white
// background and one path of one-by-one squares, 768 by 768 units with a 4-module quiet zone.
// Pure; any thread.
#pragma once

#include <string>

#include "qr/qr_encoder.h"

namespace quorvel {

std::string qr_svg_document(const QrSymbol& symbol);

}  // namespace quorvel
