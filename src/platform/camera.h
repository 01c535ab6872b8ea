// Camera capture: camera 0 opened at its highest frame rate, frames handed out as non-owning
// views of the source format. Implementations: camera_v4l2_linux.cpp (V4L2), camera_win32.cpp
// (Media Foundation), and in development builds camera_frame_files.cpp (frames from files,
// QUORVEL_CAMERA_FRAMES). One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/error.h"
#include "platform/environment.h"

namespace quorvel {

enum class FrameFormat { Mjpeg, Yuyv, Nv12, Gray, RawRgb, RawBgr };

// One captured frame; the bytes stay valid until the next call of next_frame or the camera's end.
struct CameraFrame {
  int width = 0;
  int height = 0;
  FrameFormat format = FrameFormat::Gray;
  std::span<const std::uint8_t> bytes;
};

// An open camera stream; destroying it stops the stream and releases the device.
class Camera {
 public:
  virtual ~Camera() = default;
  // Waits for the next frame, but not past the deadline: nothing when the deadline came first, so
  // a camera that stops delivering frames cannot hold its caller. Failures are Camera errors
  // naming the device, the operation and the system's reason.
  virtual Result<std::optional<CameraFrame>> next_frame(
      std::chrono::steady_clock::time_point deadline) = 0;
};

class CameraProvider {
 public:
  virtual ~CameraProvider() = default;
  // Opens camera `index` with the format of the highest frame rate and starts its stream.
  virtual Result<std::unique_ptr<Camera>> open(int index) = 0;
};

// The cameras of this machine (in the module quorvel-scan; in development builds on Linux, frame
// files when QUORVEL_CAMERA_FRAMES is set). `environment` outlives the provider.
std::unique_ptr<CameraProvider> make_system_cameras(const Environment& environment);

}  // namespace quorvel
