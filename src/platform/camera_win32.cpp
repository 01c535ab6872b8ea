#include "platform/camera.h"

namespace quorvel {

namespace {

// Camera capture on Windows belongs to Media Foundation, which this build does not include yet:
// every open fails with a Camera error, so "scan-intercom" ends cleanly with that error.
class NoWindowsCameras final : public CameraProvider {
 public:
  Result<std::unique_ptr<Camera>> open(int) override {
    return fail(ErrorKind::Camera,
                "camera capture (Media Foundation) is not built into this program");
  }
};

}  // namespace

CameraProvider& system_cameras(const Environment&) {
  static NoWindowsCameras cameras;
  return cameras;
}

}  // namespace quorvel
