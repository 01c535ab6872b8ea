// The Media Foundation camera of Windows: camera N is the N-th video capture device, opened with
// the native media type of the highest frame rate (camera_mode.h), each frame awaited with a time
// limit. One thread at a time.
#pragma once

#include <memory>

#include "common/error.h"
#include "platform/camera.h"

namespace quorvel {

// Opens the index-th video capture device and starts its source reader. Failures are Camera
// errors "<device>: <operation>: <reason>".
Result<std::unique_ptr<Camera>> open_media_foundation_camera(int index);

}  // namespace quorvel
