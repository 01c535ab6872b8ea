// Fakes of the platform services the QR window and the scan use: a camera fed from memory that
// counts what it hands out and whether it is still held, a user interface that records its calls,
// and a map-backed environment.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/user_interface.h"

namespace quorvel::testing {

class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::string> get(std::string_view name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
};

struct FakeFrame {
  int width = 0;
  int height = 0;
  FrameFormat format = FrameFormat::Gray;
  std::vector<std::uint8_t> bytes;
};

// Hands out the frames in order, then repeats the last one; `fail_at` makes that frame's
// next_frame call fail; `open_error` makes open fail.
class FakeCameras final : public CameraProvider {
 public:
  std::vector<FakeFrame> frames;
  std::optional<std::size_t> fail_at;
  std::optional<Error> open_error;
  int opened = 0;
  int open_now = 0;  // cameras created and not yet destroyed
  std::size_t frames_taken = 0;

  Result<std::unique_ptr<Camera>> open(int index) override {
    if (open_error) return std::unexpected(*open_error);
    if (index != 0) return fail(ErrorKind::Camera, "no camera");
    ++opened;
    return std::unique_ptr<Camera>(std::make_unique<FakeCamera>(*this));
  }

 private:
  class FakeCamera final : public Camera {
   public:
    explicit FakeCamera(FakeCameras& owner) : owner_(owner) { ++owner_.open_now; }
    ~FakeCamera() override { --owner_.open_now; }
    Result<CameraFrame> next_frame() override {
      const std::size_t index = owner_.frames_taken++;
      if (owner_.fail_at && *owner_.fail_at == index) return fail(ErrorKind::Camera, "frame lost");
      if (owner_.frames.empty()) return fail(ErrorKind::Camera, "no frames");
      const FakeFrame& frame = owner_.frames[std::min(index, owner_.frames.size() - 1)];
      return CameraFrame{frame.width, frame.height, frame.format, frame.bytes};
    }

   private:
    FakeCameras& owner_;
  };
};

// Records the window and box calls; the window "closes" at once unless `window_error` is set,
// and `before_close` runs while it is open (to look at the bitmap file, for instance).
class FakeUserInterface final : public UserInterface {
 public:
  struct WindowCall {
    std::filesystem::path bitmap_path;
    int side = 0;
    std::string title;
  };
  struct BoxCall {
    std::string caption;
    std::string text;
  };
  std::vector<WindowCall> windows;
  std::vector<BoxCall> boxes;
  std::optional<Error> window_error;
  std::function<void()> before_close;
  int answer = kAnswerNo;

  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title, const std::function<void()>& on_open) override {
    windows.push_back({bitmap_path, side, std::string(title)});
    if (window_error) return std::unexpected(*window_error);
    on_open();
    if (before_close) before_close();
    return {};
  }

  int ask_yes_no(std::string_view caption, std::string_view text) override {
    boxes.push_back({std::string(caption), std::string(text)});
    return answer;
  }
};

}  // namespace quorvel::testing
