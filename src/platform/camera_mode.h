// The choice of a camera's capture mode: among the modes a camera offers, the one with the highest
// frame rate. Pure and shared by the V4L2 and Media Foundation cameras, so it is tested on tables
// of real cameras' format lists without a device. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/camera.h"

namespace quorvel {

// One format, size and frame interval a camera offers. An interval of 0/0 means the driver did
// not say; such modes rank below every mode with a known rate.
struct CaptureMode {
  FrameFormat format = FrameFormat::Gray;
  std::uint32_t pixel_format =
      0;  // the platform's code: a V4L2 fourcc, a Media Foundation subtype's
  int width = 0;
  int height = 0;
  std::uint32_t interval_numerator = 0;  // seconds per frame = numerator / denominator
  std::uint32_t interval_denominator = 0;
  std::uint32_t source_index = 0;  // where the platform listed it (Media Foundation's type index)
};

// The mode with the highest frame rate; among equal rates the one with more pixels, and among
// those the first offered. Nothing when the list is empty.
std::optional<CaptureMode> choose_capture_mode(std::span<const CaptureMode> modes);

// The frame format of a Media Foundation video subtype, given by its code (the subtype GUID's
// first field: a FOURCC, or a D3DFORMAT number for RGB24 and L8); nothing for formats the grey
// conversion does not read. RGB24 lies in memory as blue, green, red.
std::optional<FrameFormat> media_foundation_frame_format(std::uint32_t subtype_code);

// A mode from a frame rate given as frames per second = numerator / denominator, the form Media
// Foundation uses (a rate of 0 is unknown).
CaptureMode mode_at_frame_rate(FrameFormat format, std::uint32_t code, int width, int height,
                               std::uint32_t rate_numerator, std::uint32_t rate_denominator,
                               std::uint32_t source_index);

}  // namespace quorvel
