// The operating system's user interface as the console uses it: a top-level window that shows a
// BMP file until the operator closes it, and the modal Yes/No consent box. Both block the calling
// thread; call them from the front end's task only. Implementations: user_interface_sdl.cpp
// (SDL2 on Linux) and user_interface_win32.cpp (the Win32 calls).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace quorvel {

// Answers of the consent box, as MessageBoxW returns them; 0 when the box could not be shown.
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Loads the BMP file (`side` pixels square), shows it in a window titled `title` sized
  // side + 32 by side + 72, calls `on_open` once the window is shown, and returns when the window
  // has been closed or the thread received a quit message. Failures are Platform errors.
  virtual Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                                    std::string_view title,
                                    const std::function<void()>& on_open) = 0;

  // Shows a modal message box with Yes and No buttons, a question icon, brought to the front, and
  // returns the answer (kAnswerYes, kAnswerNo) or 0 when it cannot be shown.
  virtual int ask_yes_no(std::string_view caption, std::string_view text) = 0;
};

// The user interface of this platform (in the module quorvel-window).
std::unique_ptr<UserInterface> make_system_user_interface();

}  // namespace quorvel
