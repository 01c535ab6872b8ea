// The platform services a role handler works with, gathered so that tests can hand a handler
// fakes of any of them. The referenced services outlive every handler call.
#pragma once

#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"

namespace quorvel {

struct Platform {
  FileSystem& files;
  const Environment& environment;
  UserInterface& user_interface;
  CameraProvider& cameras;
};

// The real services of this machine.
Platform system_platform();

// A store folder under the local data root (e.g. "Contacts"), created with every missing parent:
// "LOCALAPPDATA_NOT_AVAILABLE" when the root is unknown, the Io error when creation fails.
Result<std::filesystem::path> make_store_folder(const Platform& platform,
                                                const std::filesystem::path& relative);

}  // namespace quorvel
