// The cameras of a Linux machine: camera N is the V4L2 device /dev/videoN (or frame files in a
// development build, see system_cameras.h).
#include "platform/camera_v4l2_linux.h"
#include "platform/system_cameras.h"

namespace quorvel {

std::unique_ptr<CameraProvider> make_system_cameras(const Environment& environment) {
  return make_cameras(environment, open_v4l2_camera);
}

}  // namespace quorvel
