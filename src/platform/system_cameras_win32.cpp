// The cameras of a Windows machine: camera N is the N-th Media Foundation capture device, except
// that a development build feeds camera 0 from frame files when QUORVEL_CAMERA_FRAMES names a
// folder. The choice is made here, so that the Media Foundation camera knows nothing of frame files.
#include <memory>
#include <optional>
#include <string>

#include "build_settings.h"
#include "platform/camera.h"
#include "platform/camera_frame_files.h"
#include "platform/camera_media_foundation_win32.h"

namespace quorvel {

namespace {

class WindowsCameras final : public CameraProvider {
 public:
  explicit WindowsCameras(const Environment& environment) : environment_(environment) {}

  Result<std::unique_ptr<Camera>> open(int index) override {
    if (build_settings::kDevelopmentBuild) {
      if (const std::optional<std::string> folder = environment_.get("QUORVEL_CAMERA_FRAMES")) {
        if (index != 0)
          return fail(ErrorKind::Camera, "no frame-file camera " + std::to_string(index));
        return open_frame_file_camera(path_from_utf8(*folder));
      }
    }
    return open_media_foundation_camera(index);
  }

 private:
  const Environment& environment_;
};

}  // namespace

std::unique_ptr<CameraProvider> make_system_cameras(const Environment& environment) {
  return std::make_unique<WindowsCameras>(environment);
}

}  // namespace quorvel
