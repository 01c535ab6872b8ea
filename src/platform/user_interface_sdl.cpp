#include "platform/user_interface.h"

namespace quorvel {

namespace {

class SdlUserInterface final : public UserInterface {
 public:
  Status show_bitmap_window(const std::filesystem::path&, int, std::string_view,
                            const std::function<void()>&) override {
    return fail(ErrorKind::Platform, "window not available");
  }
  int ask_yes_no(std::string_view, std::string_view) override { return 0; }
};

}  // namespace

UserInterface& system_user_interface() {
  static SdlUserInterface user_interface;
  return user_interface;
}

}  // namespace quorvel
