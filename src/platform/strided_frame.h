// A frame whose rows lie a fixed number of bytes apart in a buffer, as a camera driver hands it
// out (padded rows, or bottom-up pictures with a negative stride), repacked into the tight,
// top-down rows of frame_layout.h. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/frame_layout.h"

namespace quorvel {

// Copies the rows of `layout` from `buffer` into `packed` (replacing its content). Row r of the
// picture starts at r * stride when the stride is positive; with a negative stride the top row
// is the last one in the buffer, at (rows - 1) * |stride|. A stride of 0 means tightly packed
// rows. Fails, with the reason as text, when the stride is shorter than a row or the buffer
// shorter than the rows need.
Result<std::size_t> pack_strided_rows(std::span<const std::uint8_t> buffer,
                                      const PackedLayout& layout, std::ptrdiff_t stride,
                                      std::vector<std::uint8_t>& packed);

}  // namespace quorvel
