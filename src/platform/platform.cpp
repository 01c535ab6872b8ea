#include "platform/platform.h"

namespace quorvel {

Platform system_platform() {
  const Environment& environment = process_environment();
  return Platform{system_file_system(), environment, system_user_interface(),
                  system_cameras(environment)};
}

}  // namespace quorvel
