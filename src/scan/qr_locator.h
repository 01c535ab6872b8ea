// Finds where a QR code lies in a grey frame from its three finder patterns (the squares in its
// corners, whose dark and light runs measure 1:1:3:1:1 along any line through their centre), so a
// reader can be given the code's region alone, at the module pitch it reads best, or turned
// upright. It reads no code: a region only says where a reader should look. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

struct FramePoint {
  double x = 0;
  double y = 0;
};

struct FinderPattern {
  FramePoint centre;
  double module = 0;  // module pitch measured across the pattern, pixels
  // The mean of its width and height along the row and the column, a seventh of it: a like
  // pattern further from the camera measures less, whichever way the code is turned.
  double size = 0;
  int hits = 0;  // scanned rows that crossed it
};

// Three finder patterns that can be one code's corners. Seen as the code is printed: `corner` is
// the top-left one, `right` the top-right one and `below` the bottom-left one.
struct QrRegion {
  FinderPattern corner;
  FinderPattern right;
  FinderPattern below;
  double module = 0;  // the mean module pitch of the three, pixels
};

// The finder patterns found on every `row_step`-th row, each confirmed along its column,
// patterns found on several rows counted once. Nothing for a size beyond the pixels given, or
// rows of more than 2^22 pixels.
std::vector<FinderPattern> find_finder_patterns(std::span<const std::uint8_t> pixels, int width,
                                                int height, int row_step);

// The three patterns most like one code's corners (about a right angle, sides of about equal
// length, patterns of about equal pitch), if any three are.
std::optional<QrRegion> choose_qr_region(std::span<const FinderPattern> patterns);

// The region of the code in the frame, if its finder patterns are found.
std::optional<QrRegion> locate_qr(std::span<const std::uint8_t> pixels, int width, int height);

}  // namespace quorvel
