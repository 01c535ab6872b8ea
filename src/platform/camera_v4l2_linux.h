// The V4L2 camera of Linux: camera N is /dev/videoN, opened with the capture mode of the highest
// frame rate and read by memory-mapped streaming. The mode choice is a pure function so it can be
// tested without a device. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/error.h"
#include "platform/camera.h"

namespace quorvel {

// One format, size and frame interval the device offers. An interval of 0/0 means the driver did
// not say; such modes rank below every mode with a known rate.
struct CaptureMode {
  FrameFormat format = FrameFormat::Gray;
  std::uint32_t pixel_format = 0;  // the V4L2 fourcc
  int width = 0;
  int height = 0;
  std::uint32_t interval_numerator = 0;  // seconds per frame = numerator / denominator
  std::uint32_t interval_denominator = 0;
};

// The mode with the highest frame rate; among equal rates the one with more pixels, and among
// those the first offered. Nothing when the list is empty.
std::optional<CaptureMode> choose_capture_mode(std::span<const CaptureMode> modes);

// Opens /dev/video<index>, sets the chosen mode and starts streaming.
Result<std::unique_ptr<Camera>> open_v4l2_camera(int index);

}  // namespace quorvel
