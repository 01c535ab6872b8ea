// QR symbols for introduction texts: one segment (numeric, alphanumeric or byte mode), error
// correction M at least, the smallest version that holds the text, the level raised while the
// text still fits that version, the mask by the standard penalty rules. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

class QrSymbol {
 public:
  QrSymbol(int version, int size, std::vector<bool> modules)
      : version_(version), size_(size), modules_(std::move(modules)) {}

  int version() const { return version_; }
  // Side length in modules (21 for version 1, 177 for version 40).
  int size() const { return size_; }
  // True for a dark module at column x, row y (both from 0 at the top left).
  bool dark(int x, int y) const { return modules_[static_cast<size_t>(y) * size_ + x]; }

 private:
  int version_;
  int size_;
  std::vector<bool> modules_;
};

// Light modules on every side of a symbol in its images (the SVG and the window's bitmap).
inline constexpr int kQrQuietZone = 4;

// The symbol of `text`, or nothing when it does not fit version 40 at level M.
std::optional<QrSymbol> encode_qr_text(std::string_view text);

}  // namespace quorvel
