/*
 * Ranks capture modes by exact frame-rate comparison and turns Media Foundation's subtype codes
 * and rates into the shared CaptureMode form. A camera lists its modes in its own order, and
 * choose_capture_mode scans that list once, holding the best mode so far. No state is kept between
 * calls.
 */
#include "platform/camera_mode.h"

namespace quorvel {

namespace {

// One zero part is enough to make the rate unknown, so 0/30 and 1/0 count like 0/0.
bool rate_known(const CaptureMode& mode) {
  return mode.interval_numerator != 0 && mode.interval_denominator != 0;
}

// True when mode a has a strictly higher frame rate than mode b.
bool faster(const CaptureMode& a, const CaptureMode& b) {
  // Only two known rates reach the products below: 1/60 against 1/30 gives 1*30 < 1*60, so 1/60 is
  // faster.
  if (rate_known(a) != rate_known(b)) return rate_known(a);
  if (!rate_known(a)) return false;
  // a.num / a.den < b.num / b.den, in exact integers.
  return std::uint64_t{a.interval_numerator} * b.interval_denominator <
         std::uint64_t{b.interval_numerator} * a.interval_denominator;
}

}  // namespace

std::optional<CaptureMode> choose_capture_mode(std::span<const CaptureMode> modes) {
  std::optional<CaptureMode> best;
  for (const CaptureMode& mode : modes) {
    // Neither mode being faster means equal rates, even written differently, as 1/30 and 2/60. The
    // strict pixel test keeps the earlier mode on a full tie.
    if (!best || faster(mode, *best) ||
        (!faster(*best, mode) &&
         std::int64_t{mode.width} * mode.height > std::int64_t{best->width} * best->height)) {
      best = mode;
    }
  }
  return best;
}

std::optional<FrameFormat> media_foundation_frame_format(std::uint32_t subtype_code) {
  // The first character goes into the lowest byte: "YUY2" becomes 0x32595559.
  const auto fourcc = [](const char(&code)[5]) {
    return std::uint32_t{static_cast<unsigned char>(code[0])} |
           std::uint32_t{static_cast<unsigned char>(code[1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(code[2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(code[3])} << 24;
  };
  constexpr std::uint32_t kRgb24 = 20;  // D3DFMT_R8G8B8
  constexpr std::uint32_t kL8 = 50;     // D3DFMT_L8
  if (subtype_code == fourcc("MJPG")) return FrameFormat::Mjpeg;
  if (subtype_code == fourcc("YUY2")) return FrameFormat::Yuyv;
  if (subtype_code == fourcc("NV12")) return FrameFormat::Nv12;
  if (subtype_code == kRgb24) return FrameFormat::RawBgr;
  if (subtype_code == kL8 || subtype_code == fourcc("Y800")) return FrameFormat::Gray;
  return std::nullopt;
}

CaptureMode mode_at_frame_rate(FrameFormat format, std::uint32_t code, int width, int height,
                               std::uint32_t rate_numerator, std::uint32_t rate_denominator,
                               std::uint32_t source_index) {
  CaptureMode mode;
  mode.format = format;
  mode.pixel_format = code;
  mode.width = width;
  mode.height = height;
  // A rate of 30000/1001 becomes the interval 1001/30000; with a zero part the interval stays 0/0.
  if (rate_numerator != 0 && rate_denominator != 0) {
    mode.interval_numerator = rate_denominator;  // the interval is the rate turned over
    mode.interval_denominator = rate_numerator;
  }
  mode.source_index = source_index;
  return mode;
}

}  // namespace quorvel
