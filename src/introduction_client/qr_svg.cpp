/*
 * Builds the whole image as one string, scanning the symbol row by row and appending each dark
 * module to a single black path as its own closed square.
 */
#include "introduction_client/qr_svg.h"

namespace quorvel {

namespace {


}  // namespace

std::string qr_svg_document(const QrSymbol& symbol) {
  const int size = symbol.size();
  // The quiet zone is added on both sides: a 21-module symbol with a zone of 4 gives 29.
  const std::string side = std::to_string(size + 2 * kQrQuietZone);
  std::string svg;
  // About 14 bytes per dark module, and roughly half the modules are dark.
  svg.reserve(256 + static_cast<size_t>(size) * size * 8);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
         "\" width=\"768\" height=\"768\" shape-rendering=\"crispEdges\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<path d=\"";
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (!symbol.dark(x, y)) continue;
      // With that zone, module (0, 0) becomes "M4,4h1v1h-1z".
      svg += 'M';
      svg += std::to_string(x + kQrQuietZone);
      svg += ',';
      svg += std::to_string(y + kQrQuietZone);
      svg += "h1v1h-1z";
    }
  }
  svg += "\" fill=\"black\"/>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace quorvel
