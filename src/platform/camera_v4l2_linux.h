// The V4L2 camera of Linux: camera N is /dev/videoN, opened with the capture mode of the highest
// frame rate (camera_mode.h) and read by memory-mapped streaming, each frame awaited with poll so
// that a stalled camera cannot hold the caller past its deadline. One thread at a time.
#pragma once

#include <memory>

#include "common/error.h"
#include "platform/camera.h"
#include "platform/camera_mode.h"

namespace quorvel {

// Opens /dev/video<index>, sets the chosen mode and starts streaming. Failures are Camera errors
// "<device>: <operation>: <reason>".
Result<std::unique_ptr<Camera>> open_v4l2_camera(int index);

}  // namespace quorvel
