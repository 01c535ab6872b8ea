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

}  // namespace quorvel
