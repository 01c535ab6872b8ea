// The program's cameras and capture loop: the scan module's, loaded on first use. Linked into the
// executable only, in place of the module's code (tests link that code itself).
#include "modules/module_tables.h"

namespace quorvel {

namespace {

class LoadedCameras final : public CameraProvider {
 public:
  explicit LoadedCameras(const Environment& environment) : environment_(environment) {}

  Result<std::unique_ptr<Camera>> open(int index) override {
    Result<const ScanModuleTable*> module = loaded_module<ScanModuleTable>(Module::Scan);
    if (!module) return std::unexpected(std::move(module.error()));
    return (*module)->cameras(environment_).open(index);
  }

 private:
  const Environment& environment_;
};

}  // namespace

CameraProvider& system_cameras(const Environment& environment) {
  static LoadedCameras cameras(environment);
  return cameras;
}

Result<std::string> capture_qr_payload(CameraProvider& cameras, const ScanTiming& timing) {
  Result<const ScanModuleTable*> module = loaded_module<ScanModuleTable>(Module::Scan);
  if (!module) return std::unexpected(std::move(module.error()));
  return (*module)->capture_qr_payload(cameras, timing);
}

}  // namespace quorvel
