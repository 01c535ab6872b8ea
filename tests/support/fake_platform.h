// All platform services as fakes, owned together; `platform()` hands them to the code under test.
#pragma once

#include "platform/platform.h"
#include "support/fake_camera.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"
#include "support/fake_user_interface.h"

namespace quorvel::testing {

struct FakePlatform {
  FakeFileSystem files;
  FakeEnvironment environment;
  FakeUserInterface user_interface;
  FakeCameraProvider cameras;

  Platform platform() { return Platform{files, environment, user_interface, cameras}; }
};

}  // namespace quorvel::testing
