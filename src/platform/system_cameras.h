// The cameras of a machine as the console sees them: camera N is the system's N-th capture
// device, except that a development build feeds camera 0 from frame files when
// QUORVEL_CAMERA_FRAMES names a folder. The choice is made here, on every platform, so that the
// system cameras know nothing of frame files.
#pragma once

#include <memory>

#include "common/error.h"
#include "platform/camera.h"
#include "platform/environment.h"

namespace quorvel {

// Opens the system's index-th capture device (V4L2, Media Foundation).
using OpenSystemCamera = Result<std::unique_ptr<Camera>> (*)(int index);

std::unique_ptr<CameraProvider> make_cameras(const Environment& environment,
                                             OpenSystemCamera open_system_camera);

}  // namespace quorvel
