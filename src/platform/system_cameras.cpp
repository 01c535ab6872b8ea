/*
 * Provides cameras through an open function supplied by the caller, and decides at each open call
 * whether frame files take the place of the system's device.
 */
#include "platform/system_cameras.h"

#include <optional>
#include <string>

#include "build_settings.h"
#include "platform/camera_frame_files.h"

namespace quorvel {

namespace {

class Cameras final : public CameraProvider {
 public:
  Cameras(const Environment& environment, OpenSystemCamera open_system_camera)
      : environment_(environment), open_system_camera_(open_system_camera) {}

  Result<std::unique_ptr<Camera>> open(int index) override {
    if (build_settings::kDevelopmentBuild) {
      if (const std::optional<std::string> folder = environment_.get("QUORVEL_CAMERA_FRAMES")) {
        // Once the variable is set, the other indexes fail instead of falling through to a real
        // device.
        if (index != 0)
          return fail(ErrorKind::Camera, "no frame-file camera " + std::to_string(index));
        return open_frame_file_camera(path_from_utf8(*folder));
      }
    }
    return open_system_camera_(index);
  }

 private:
  // Held by reference and read at each open, so the environment must outlive the provider.
  const Environment& environment_;
  OpenSystemCamera open_system_camera_;
};

}  // namespace

std::unique_ptr<CameraProvider> make_cameras(const Environment& environment,
                                             OpenSystemCamera open_system_camera) {
  return std::make_unique<Cameras>(environment, open_system_camera);
}

}  // namespace quorvel
