/*
 * Provides a camera source without devices: every open fails with a Camera error, whatever the
 * index or environment.
 */
#include "platform/camera.h"

namespace quorvel {

namespace {

class NoCameras final : public CameraProvider {
 public:
  Result<std::unique_ptr<Camera>> open(int) override {
    return fail(ErrorKind::Camera, "no camera");
  }
};

}  // namespace

CameraProvider& system_cameras(const Environment&) {
  static NoCameras cameras;
  return cameras;
}

}  // namespace quorvel
