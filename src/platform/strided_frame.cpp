/*
 * Checks a strided frame against its layout, then copies it row by row in picture order, without
 * the padding. The output is cleared first, so it is empty after a failure or for a layout without
 * rows.
 */
#include "platform/strided_frame.h"

#include <algorithm>

namespace quorvel {

Result<std::size_t> pack_strided_rows(std::span<const std::uint8_t> buffer,
                                      const PackedLayout& layout, std::ptrdiff_t stride,
                                      std::vector<std::uint8_t>& packed) {
  packed.clear();
  const std::size_t rows = layout.rows();
  if (rows == 0) return 0;
  const std::ptrdiff_t pitch =
      stride != 0 ? stride : static_cast<std::ptrdiff_t>(layout.row_bytes(0));
  const std::size_t spacing = static_cast<std::size_t>(pitch < 0 ? -pitch : pitch);
  const std::size_t widest = std::max(layout.luma_row_bytes, layout.chroma_row_bytes);
  // The distance between rows must hold the widest luma or chroma row, otherwise neighbouring rows
  // would overlap.
  if (spacing < widest) {
    return fail(ErrorKind::Camera,
                "stride of " + std::to_string(pitch) + " bytes, rows of " + std::to_string(widest));
  }
  // The last row needs no padding after it: 3 rows of 4 bytes at a stride of 6 need 2 * 6 + 4 = 16
  // bytes.
  const std::size_t span = (rows - 1) * spacing + layout.row_bytes(rows - 1);
  if (buffer.size() < span) {
    return fail(ErrorKind::Camera, "short frame of " + std::to_string(buffer.size()) + " bytes, " +
                                       std::to_string(span) + " expected");
  }
  packed.reserve(layout.total_bytes());
  for (std::size_t r = 0; r < rows; ++r) {
    // With 3 rows and a stride of -6, row 0 starts at byte 12 and row 2 at byte 0.
    const std::size_t start = pitch < 0 ? (rows - 1 - r) * spacing : r * spacing;
    packed.insert(packed.end(), buffer.begin() + static_cast<std::ptrdiff_t>(start),
                  buffer.begin() + static_cast<std::ptrdiff_t>(start + layout.row_bytes(r)));
  }
  return packed.size();
}

}  // namespace quorvel
