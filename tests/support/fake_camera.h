// A camera provider that hands out preset grey frames, then a Camera error once they run out (or,
// with `stall_when_done`, no frame until the deadline, like a stalled camera); or, with no frames,
// fails to open like a machine without a camera. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/camera.h"

namespace quorvel::testing {

struct FakeFrame {
  int width = 0;
  int height = 0;
  FrameFormat format = FrameFormat::Gray;
  std::vector<std::uint8_t> bytes;
};

class FakeCameraProvider final : public CameraProvider {
 public:
  std::vector<FakeFrame> frames;  // delivered in order by each opened camera
  int opened = 0;                 // how many times open was called
  int open_now = 0;               // cameras opened and not yet released
  bool stall_when_done = false;   // after the last frame, deliver nothing instead of failing

  Result<std::unique_ptr<Camera>> open(int) override {
    ++opened;
    if (frames.empty()) return fail(ErrorKind::Camera, "no camera");
    return std::unique_ptr<Camera>(std::make_unique<FakeCamera>(frames, open_now, stall_when_done));
  }

 private:
  class FakeCamera final : public Camera {
   public:
    FakeCamera(const std::vector<FakeFrame>& frames, int& open_now, bool stall)
        : frames_(frames), open_now_(open_now), stall_(stall) {
      ++open_now_;
    }
    ~FakeCamera() override { --open_now_; }
    Result<std::optional<CameraFrame>> next_frame(
        std::chrono::steady_clock::time_point deadline) override {
      if (next_ >= frames_.size()) {
        if (!stall_) return fail(ErrorKind::Camera, "no more frames");
        std::this_thread::sleep_until(deadline);
        return std::nullopt;
      }
      const FakeFrame& frame = frames_[next_++];
      return CameraFrame{frame.width, frame.height, frame.format, frame.bytes};
    }

   private:
    const std::vector<FakeFrame>& frames_;
    int& open_now_;
    bool stall_;
    std::size_t next_ = 0;
  };
};

}  // namespace quorvel::testing
