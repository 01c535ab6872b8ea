// The frame-file camera of development builds (QUORVEL_CAMERA_FRAMES=<folder>): it delivers the
// folder's files in name order at 30 frames per second, then repeats the last one. Each file is
// named <anything>-<W>x<H>.<format> (format mjpeg, yuyv, nv12, gray, rgb or bgr) and holds one
// frame in that format. One thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "platform/camera.h"

namespace quorvel {

struct FrameFileName {
  int width = 0;
  int height = 0;
  FrameFormat format = FrameFormat::Gray;
};

// The size and format a frame file's name gives, or nothing when the name has another form.
std::optional<FrameFileName> parse_frame_file_name(std::string_view file_name);

// Lists the folder and starts the 30 fps stream. An empty folder, a folder that cannot be read or
// a file named otherwise is a Camera error.
Result<std::unique_ptr<Camera>> open_frame_file_camera(const std::filesystem::path& folder);

}  // namespace quorvel
