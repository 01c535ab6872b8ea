// The cameras of a Windows machine: camera N is the N-th Media Foundation capture device (or
// frame files in a development build, see system_cameras.h).
#include "platform/camera_media_foundation_win32.h"
#include "platform/system_cameras.h"

namespace quorvel {

std::unique_ptr<CameraProvider> make_system_cameras(const Environment& environment) {
  return make_cameras(environment, open_media_foundation_camera);
}

}  // namespace quorvel
