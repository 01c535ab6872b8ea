// The program's user interface: the window module's, loaded on first use. Linked into the
// executable only, in place of the module's code (tests link that code itself).
#include "modules/module_tables.h"

namespace quorvel {

namespace {

class LoadedUserInterface final : public UserInterface {
 public:
  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title, const std::function<void()>& on_open) override {
    Result<const WindowModuleTable*> module = loaded_module<WindowModuleTable>(Module::Window);
    if (!module) return std::unexpected(std::move(module.error()));
    return (*module)->user_interface().show_bitmap_window(bitmap_path, side, title, on_open);
  }

  // Roles that ask load the module before they start, so a box that cannot be shown because the
  // module is missing is only possible for callers that skipped that.
  int ask_yes_no(std::string_view caption, std::string_view text) override {
    Result<const WindowModuleTable*> module = loaded_module<WindowModuleTable>(Module::Window);
    if (!module) return 0;
    return (*module)->user_interface().ask_yes_no(caption, text);
  }
};

}  // namespace

UserInterface& system_user_interface() {
  static LoadedUserInterface user_interface;
  return user_interface;
}

}  // namespace quorvel
