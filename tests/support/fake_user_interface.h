// A user interface that shows nothing: the window "closes" at once (after calling on_open) and the
// consent box returns a preset answer. Records what it was asked. One thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/user_interface.h"

namespace quorvel::testing {

class FakeUserInterface final : public UserInterface {
 public:
  struct Window {
    std::filesystem::path bitmap_path;
    int side;
    std::string title;
  };
  struct Question {
    std::string caption;
    std::string text;
  };

  int answer = kAnswerYes;     // what ask_yes_no returns
  Status window_result = {};   // what show_bitmap_window returns
  std::vector<Window> windows;
  std::vector<Question> questions;

  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title,
                            const std::function<void()>& on_open) override {
    windows.push_back({bitmap_path, side, std::string(title)});
    if (window_result && on_open) on_open();
    return window_result;
  }

  int ask_yes_no(std::string_view caption, std::string_view text) override {
    questions.push_back({std::string(caption), std::string(text)});
    return answer;
  }
};

}  // namespace quorvel::testing
