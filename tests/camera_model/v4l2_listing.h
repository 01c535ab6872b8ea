// A camera's format list as `v4l2-ctl --list-formats-ext` prints it, read back into the formats,
// frame sizes and frame intervals the driver enumerated. The device model answers the V4L2
// enumeration ioctls from it, and the format-choice tests read real cameras' lists with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::camera_model {

enum class ListedType { Discrete, Stepwise, Continuous };

struct Fraction {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};

// A frame interval: one value (discrete), or a range from the shortest (fastest) to the longest.
struct ListedInterval {
  ListedType type = ListedType::Discrete;
  Fraction shortest;
  Fraction longest;
  Fraction step;
};

struct ListedSize {
  ListedType type = ListedType::Discrete;
  std::uint32_t min_width = 0, min_height = 0;  // the size itself when discrete
  std::uint32_t max_width = 0, max_height = 0;
  std::uint32_t step_width = 1, step_height = 1;
  std::vector<ListedInterval> intervals;
};

struct ListedFormat {
  std::uint32_t fourcc = 0;
  std::string description;
  bool compressed = false;
  std::vector<ListedSize> sizes;
};

// The formats of the listing, or nothing with `problem` set when a line cannot be read.
std::optional<std::vector<ListedFormat>> parse_v4l2_listing(std::string_view text,
                                                            std::string& problem);

// "MJPG" as the fourcc number V4L2 uses.
std::uint32_t fourcc_of(std::string_view code);

}  // namespace quorvel::camera_model
