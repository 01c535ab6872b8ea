// Webcam-like grey frames of QR codes, made at run time from a fixed seed: a room-like scene with
// a code held in it, then the conditions a laptop camera adds (defocus blur, sensor noise, JPEG
// compression, a tilted or rotated code, low contrast, uneven lighting). For the scan's robustness
// benchmark and its tests; the same frames on every run and platform. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::frames {

struct Condition {
  std::string name;
  double blur_sigma = 0;           // Gaussian defocus, pixels
  double noise_sigma = 0;          // Gaussian sensor noise, grey levels
  int jpeg_quality = 0;            // 0: no JPEG round trip
  double tilt_degrees = 0;         // turned about the vertical axis, seen in perspective
  double rotation_degrees = 0;     // turned in the image plane
  bool low_contrast = false;       // dark and light modules 60 grey levels apart
  bool lighting_gradient = false;  // light falling off across the frame to less than half
};

// The conditions of the benchmark, in the order they are reported.
std::vector<Condition> benchmark_conditions();

struct CodeSpec {
  std::string name;
  std::string payload;  // bytes, encoded in byte mode
  int version;          // exact version
  char level;           // 'L', 'M', 'Q' or 'H'
};

// Our own JSON payloads: an introduction of the usual size, a 700-byte one with non-ASCII text at
// version 21-M and a 2953-byte one filling version 40-L.
std::vector<CodeSpec> benchmark_codes();

struct Frame {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // grey, row by row
  std::string payload;               // what the code holds; empty when no code is shown
};

struct FrameRequest {
  int width;
  int height;
  double module_pixels;  // module pitch before tilt and rotation
  const CodeSpec* code;
  const Condition* condition;
  unsigned seed;
  bool code_shown = true;  // false: the same scene and conditions without the code (no payload)
};

// Whether the code, with its quiet zone, tilted and rotated, fits the frame.
bool fits(const FrameRequest& request);

// The frame; an empty frame (width 0) when the code cannot be encoded as asked.
Frame make_frame(const FrameRequest& request);

// Every frame of the benchmark's set that fits: each condition × 720p and 1080p × pitch 2 to 6 px
// × each code.
std::vector<FrameRequest> benchmark_requests(const std::vector<CodeSpec>& codes,
                                             const std::vector<Condition>& conditions);

}  // namespace quorvel::frames
