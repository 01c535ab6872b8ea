// The cameras of a Linux machine: camera N is the V4L2 device /dev/videoN, except that a
// development build feeds camera 0 from frame files when QUORVEL_CAMERA_FRAMES names a folder.
// The choice is made here, so that the driver itself knows nothing of frame files.
#include <memory>
#include <optional>
#include <string>

#include "build_settings.h"
#include "platform/camera.h"
#include "platform/camera_frame_files.h"
#include "platform/camera_v4l2_linux.h"

namespace quorvel {

namespace {

class LinuxCameras final : public CameraProvider {
 public:
  explicit LinuxCameras(const Environment& environment) : environment_(environment) {}

  Result<std::unique_ptr<Camera>> open(int index) override {
    if (build_settings::kDevelopmentBuild) {
      if (const std::optional<std::string> folder = environment_.get("QUORVEL_CAMERA_FRAMES")) {
        if (index != 0)
          return fail(ErrorKind::Camera, "no frame-file camera " + std::to_string(index));
        return open_frame_file_camera(path_from_utf8(*folder));
      }
    }
    return open_v4l2_camera(index);
  }

 private:
  const Environment& environment_;
};

}  // namespace

std::unique_ptr<CameraProvider> make_system_cameras(const Environment& environment) {
  return std::make_unique<LinuxCameras>(environment);
}

}  // namespace quorvel
