/*
 * Plays a folder of frame files as a camera stream. Opening the folder checks that every entry
 * other than a directory has a name giving size and format, and sorts the files by name. The
 * camera then hands them out at 30 per second and keeps repeating the last one. It relies on the
 * opening checks and does not repeat them, and it reuses one buffer, so each frame is valid only
 * until the next call.
 */
#include "platform/camera_frame_files.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/frame_layout.h"

namespace quorvel {

namespace {

constexpr auto kFramePeriod = std::chrono::duration<double>(1.0 / 30.0);
// The formats a file name can select; one left out here is rejected when the folder is opened.
constexpr FrameFormat kFormats[] = {FrameFormat::Mjpeg, FrameFormat::Yuyv,   FrameFormat::Nv12,
                                    FrameFormat::Gray,  FrameFormat::RawRgb, FrameFormat::RawBgr};

// A positive decimal number made only of digits.
std::optional<int> parse_side(std::string_view text) {
  // Five digits at most, so the value always fits an int. The sign that from_chars would accept is
  // caught by the test for a positive value: "1920" passes, "0", "-5" and "12a" do not.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The file's content in one read of its size (a stream copy character by character takes several
// milliseconds for a 1080p frame, which would count against the scan's own time per frame).
bool read_whole_file(const std::filesystem::path& file, std::string& bytes) {
  // Opened at the end, so that the first position read is the file's size.
  std::ifstream stream(file, std::ios::binary | std::ios::ate);
  if (!stream) return false;
  const std::streamoff size = stream.tellg();
  if (size < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  stream.seekg(0);
  if (!stream.read(bytes.data(), size)) return false;
  // A file that grew after its size was taken is read as it was then; one that shrank fails above.
  return true;
}

class FrameFileCamera final : public Camera {
 public:
  explicit FrameFileCamera(std::vector<std::filesystem::path> files)
      : files_(std::move(files)), started_(std::chrono::steady_clock::now()) {}

  Result<std::optional<CameraFrame>> next_frame(
      std::chrono::steady_clock::time_point deadline) override {
    // Frame k is due k frame periods after the stream opened.
    const auto due = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    kFramePeriod * static_cast<double>(delivered_));
    // The frame is not counted as delivered, so the next call offers the same file again.
    if (due > deadline) {
      std::this_thread::sleep_until(deadline);
      return std::nullopt;
    }
    // Returns at once when the frame is overdue. Files are not dropped for a slow caller: after a
    // one-second pause the frames due in that second follow without waiting.
    std::this_thread::sleep_until(due);
    // With three files the calls deliver 0, 1, 2, 2, 2 and so on.
    const std::filesystem::path& file = files_[std::min(delivered_, files_.size() - 1)];
    ++delivered_;

    // Used below without a test, because open_frame_file_camera admits only files whose names
    // parse.
    const std::optional<FrameFileName> name = parse_frame_file_name(path_to_utf8(file.filename()));
    if (!read_whole_file(file, bytes_)) {
      return fail(ErrorKind::Camera, "frame file cannot be read: " + path_to_utf8(file));
    }

    CameraFrame frame;
    frame.width = name->width;
    frame.height = name->height;
    frame.format = name->format;
    frame.bytes = std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
    return frame;
  }

 private:
  std::vector<std::filesystem::path> files_;  // in name order, never empty
  std::chrono::steady_clock::time_point started_;
  std::size_t delivered_ = 0;
  std::string bytes_;  // the last frame's content
};

}  // namespace

// Splits at the last dot, the last dash before it and the first "x" after that dash, so the
// leading part may contain dots and dashes: "desk-2-640x480" before the dot gives 640 by 480. The
// extension must equal a format's name exactly.
std::optional<FrameFileName> parse_frame_file_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = file_name.substr(dot + 1);
  const std::string_view stem = file_name.substr(0, dot);
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view size = stem.substr(dash + 1);
  const std::size_t cross = size.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  const std::optional<int> width = parse_side(size.substr(0, cross));
  const std::optional<int> height = parse_side(size.substr(cross + 1));
  if (!width || !height) return std::nullopt;
  for (const FrameFormat format : kFormats) {
    if (extension == frame_format_name(format)) return FrameFileName{*width, *height, format};
  }
  return std::nullopt;
}

Result<std::unique_ptr<Camera>> open_frame_file_camera(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code code;
  std::filesystem::directory_iterator entries(folder, code);
  if (code) {
    return fail(ErrorKind::Camera, "frame folder " + path_to_utf8(folder) + ": " + code.message());
  }
  for (const std::filesystem::directory_entry& entry : entries) {
    if (entry.is_directory(code)) continue;
    // One wrongly named file fails the whole opening instead of being skipped.
    if (!parse_frame_file_name(path_to_utf8(entry.path().filename()))) {
      return fail(ErrorKind::Camera, "frame file not named <anything>-<W>x<H>.<format>: " +
                                         path_to_utf8(entry.path()));
    }
    files.push_back(entry.path());
  }
  if (files.empty()) return fail(ErrorKind::Camera, "no frame files in " + path_to_utf8(folder));
  // Directory order is unspecified, so sorting makes the playback repeatable. Names compare as
  // text: "f10-640x480" comes before "f2-640x480" unless the numbers are padded with zeros.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return path_to_utf8(a.filename()) < path_to_utf8(b.filename());
  });
  return std::make_unique<FrameFileCamera>(std::move(files));
}

}  // namespace quorvel
