/*
 * Streams frames from a V4L2 device through memory-mapped driver buffers. open_v4l2_camera opens
 * the device, checks its capabilities, lists the readable modes and starts the camera with the
 * chosen one; start must succeed before next_frame is called. Each buffer circles between driver
 * and program: next_frame dequeues one, wraps its bytes as a frame and keeps it in held_ until the
 * following call queues it again. The format, size and stride that start reads back from the
 * driver decide how frames are checked and packed.
 */
#include "platform/camera_v4l2_linux.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame_layout.h"

namespace quorvel {

namespace {

// A request only: the driver may grant another count, and start works with the count written back.
constexpr unsigned kBufferCount = 4;

struct FormatMapping {
  std::uint32_t pixel_format;
  FrameFormat format;
};
// A code missing from this table is skipped while modes are listed and refused when the driver
// settles on it in start.
constexpr FormatMapping kFormats[] = {
    {V4L2_PIX_FMT_MJPEG, FrameFormat::Mjpeg}, {V4L2_PIX_FMT_YUYV, FrameFormat::Yuyv},
    {V4L2_PIX_FMT_NV12, FrameFormat::Nv12},   {V4L2_PIX_FMT_GREY, FrameFormat::Gray},
    {V4L2_PIX_FMT_RGB24, FrameFormat::RawRgb}, {V4L2_PIX_FMT_BGR24, FrameFormat::RawBgr},
};

std::optional<FrameFormat> frame_format_of(std::uint32_t pixel_format) {
  for (const FormatMapping& mapping : kFormats) {
    if (mapping.pixel_format == pixel_format) return mapping.format;
  }
  return std::nullopt;
}

// Retries an ioctl interrupted by a signal.
int xioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Reads errno, so it must be called straight after the failed call, before another one can
// overwrite it.
std::unexpected<Error> camera_errno(const std::string& device, const char* what) {
  return fail(ErrorKind::Camera, device + ": " + what + ": " + std::strerror(errno));
}

// Appends the intervals the driver offers for one format and size.
void add_intervals(int fd, const CaptureMode& base, std::vector<CaptureMode>& modes) {
  v4l2_frmivalenum interval{};
  interval.pixel_format = base.pixel_format;
  interval.width = static_cast<std::uint32_t>(base.width);
  interval.height = static_cast<std::uint32_t>(base.height);
  for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
    CaptureMode mode = base;
    // For a range, min is the shortest interval and so the highest rate: 1/60 to 1/5 second gives
    // 1/60. That one entry stands for the whole range.
    const v4l2_fract fastest =
        interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
    mode.interval_numerator = fastest.numerator;
    mode.interval_denominator = fastest.denominator;
    modes.push_back(mode);
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) return;
  }
  // Index 0 here means the first query failed. The base still has the interval 0/0, so the size
  // stays available at the lowest rank.
  if (interval.index == 0) modes.push_back(base);  // the driver names no interval
}

// Walks formats, then sizes, then intervals. The driver's order is kept, because it settles full
// ties in choose_capture_mode. When the first query fails the list is empty, which the caller
// handles; it is not an error here.
std::vector<CaptureMode> enumerate_modes(int fd) {
  std::vector<CaptureMode> modes;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    const std::optional<FrameFormat> format = frame_format_of(description.pixelformat);
    if (!format) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      CaptureMode base;
      base.format = *format;
      base.pixel_format = description.pixelformat;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        base.width = static_cast<int>(size.discrete.width);
        base.height = static_cast<int>(size.discrete.height);
      } else {
        // A range of sizes is represented by its largest one alone, and the loop then stops, since
        // one description covers the whole range.
        base.width = static_cast<int>(size.stepwise.max_width);
        base.height = static_cast<int>(size.stepwise.max_height);
      }
      add_intervals(fd, base, modes);
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return modes;
}

// Owns the descriptor and the mappings, so a start that fails halfway is undone by the destructor.
// Copying is deleted because two owners would unmap and close the same resources twice.
class V4l2Camera final : public Camera {
 public:
  V4l2Camera(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}
  V4l2Camera(const V4l2Camera&) = delete;
  V4l2Camera& operator=(const V4l2Camera&) = delete;

  ~V4l2Camera() override {
    // The stream stops before the buffers are unmapped. The flag is false when start never got as
    // far as VIDIOC_STREAMON.
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& mapping : mappings_) ::munmap(mapping.start, mapping.length);
    ::close(fd_);
  }

  // The order of steps matters: the format comes before the buffers, because it determines their
  // size and drivers refuse to change it once buffers exist.
  Status start(const CaptureMode& mode) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(mode.width);
    format.fmt.pix.height = static_cast<std::uint32_t>(mode.height);
    format.fmt.pix.pixelformat = mode.pixel_format;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0) return camera_errno(device_, "VIDIOC_S_FMT");
    // VIDIOC_S_FMT may adjust the request instead of refusing it and writes back what it set.
    // Format, size and stride are therefore taken from the structure, not from mode.
    const std::optional<FrameFormat> chosen = frame_format_of(format.fmt.pix.pixelformat);
    if (!chosen) return fail(ErrorKind::Camera, device_ + ": driver chose an unsupported format");
    format_ = *chosen;
    width_ = static_cast<int>(format.fmt.pix.width);
    height_ = static_cast<int>(format.fmt.pix.height);
    stride_ = format.fmt.pix.bytesperline;

    // An unknown interval is not sent, which leaves the driver at its current rate.
    if (mode.interval_numerator != 0 && mode.interval_denominator != 0) {
      v4l2_streamparm parameters{};
      parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parameters.parm.capture.timeperframe.numerator = mode.interval_numerator;
      parameters.parm.capture.timeperframe.denominator = mode.interval_denominator;
      // Drivers without frame-rate control refuse this; they run at their one rate.
      xioctl(fd_, VIDIOC_S_PARM, &parameters);
    }

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return camera_errno(device_, "VIDIOC_REQBUFS");
    if (request.count == 0) return fail(ErrorKind::Camera, device_ + ": no capture buffers");

    // Buffers are mapped in index order, so that mappings_[i] is the driver's buffer i. Each
    // mapping is recorded before its buffer is queued, so the destructor also removes it when a
    // later step fails.
    for (std::uint32_t index = 0; index < request.count; ++index) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = index;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return camera_errno(device_, "VIDIOC_QUERYBUF");
      void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                           buffer.m.offset);
      if (start == MAP_FAILED) return camera_errno(device_, "mmap");
      mappings_.push_back({start, buffer.length});
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return camera_errno(device_, "VIDIOC_QBUF");
    }

    // All buffers are queued by now, so the driver has room for the first frames as soon as it
    // starts.
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return camera_errno(device_, "VIDIOC_STREAMON");
    streaming_ = true;
    return {};
  }

  // Tries to dequeue first and waits only when nothing is ready, so a good frame already waiting
  // is returned even after the deadline. An empty result means the deadline passed without a good
  // frame.
  Result<std::optional<CameraFrame>> next_frame(
      std::chrono::steady_clock::time_point deadline) override {
    // The driver cannot refill the last frame's buffer until it is queued here, so the caller must
    // be done with that frame before calling again. If queueing fails, held_ stays set and the
    // next call retries.
    if (held_) {
      if (xioctl(fd_, VIDIOC_QBUF, &*held_) != 0) return camera_errno(device_, "VIDIOC_QBUF");
      held_.reset();
    }
    bool device_error = false;  // poll reported an error condition
    for (;;) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &buffer) == 0) {
        // frame_of uses the index to pick a mapping without checking it again.
        if (buffer.index >= mappings_.size()) {
          return fail(ErrorKind::Camera, device_ + ": VIDIOC_DQBUF: buffer index out of range");
        }
        if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
          // The driver knows this frame is damaged (a lost USB packet): skip it, but a camera
          // sending only damaged frames must not hold the caller past the deadline either.
          if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return camera_errno(device_, "VIDIOC_QBUF");
          if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
          continue;
        }
        // Set before frame_of, so that a buffer rejected as a short frame is also queued again on
        // the next call.
        held_ = buffer;
        return frame_of(buffer);
      }
      // On a non-blocking descriptor EAGAIN only means that no filled buffer is ready yet.
      if (errno != EAGAIN) return camera_errno(device_, "VIDIOC_DQBUF");
      // After poll reports an error, one more dequeue is tried, so a frame still waiting gets
      // through. If there is none, the error ends the call; polling again could return at once and
      // spin.
      if (device_error) {
        return fail(ErrorKind::Camera, device_ + ": poll: the device reported an error");
      }
      Result<bool> ready = wait_readable(deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::nullopt;
      device_error = error_reported_;
    }
  }

 private:
  struct Mapping {
    void* start;
    std::size_t length;
  };

  // Waits in poll until the device has something to say or the deadline passes: true when it is
  // readable or reports an error (error_reported_), false at the deadline.
  Result<bool> wait_readable(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // Rounding up turns 0.4 ms into 1; rounding down would give 0 and end the wait before the
      // deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd watched{fd_, POLLIN, 0};
      // The cap keeps the value within poll's int. With 150 seconds left, the loop waits 60, 60
      // and then 30 seconds.
      const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      const int result = ::poll(&watched, 1, timeout);
      if (result < 0) {
        // The time left is computed afresh after a signal, so interruptions do not extend the
        // wait.
        if (errno == EINTR) continue;
        return camera_errno(device_, "poll");
      }
      if (result == 0) continue;  // the loop above decides whether the deadline has passed
      error_reported_ = (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      return true;
    }
  }

  // The dequeued buffer as a frame: its bytes (bytesused of them), rows packed tightly. A frame
  // of an uncompressed format with fewer bytes than its size needs is a Camera error.
  Result<std::optional<CameraFrame>> frame_of(const v4l2_buffer& buffer) {
    const auto* data = static_cast<const std::uint8_t*>(mappings_[buffer.index].start);
    // The driver's byte count is limited to the mapping, so the span below cannot reach past it.
    const std::size_t used =
        std::min<std::size_t>(buffer.bytesused, mappings_[buffer.index].length);
    const std::size_t needed = needed_bytes();
    // MJPEG needs 0 bytes by this measure, so an empty buffer has to be tested for separately.
    if (used < needed || used == 0) {
      return fail(ErrorKind::Camera, device_ + ": VIDIOC_DQBUF: short frame of " +
                                         std::to_string(used) + " bytes, " +
                                         std::to_string(needed) + " expected");
    }
    CameraFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.format = format_;
    frame.bytes = pack_rows(std::span<const std::uint8_t>(data, used));
    return frame;
  }

  // The bytes a whole frame of the format takes with the driver's line stride (0 for MJPEG,
  // whose size varies).
  std::size_t needed_bytes() const {
    const PackedLayout layout = packed_layout(format_, width_, height_);
    if (layout.rows() == 0) return 0;
    // The last row counts without padding: 480 rows of 640 bytes at a stride of 672 need 479 * 672
    // + 640 = 322528 bytes. The max covers a driver that reports a stride of 0.
    return (layout.rows() - 1) * std::max(stride_, layout.luma_row_bytes) +
           layout.row_bytes(layout.rows() - 1);
  }

  // Rows padded beyond their pixels are copied tightly, so that frames are always packed.
  std::span<const std::uint8_t> pack_rows(std::span<const std::uint8_t> bytes) {
    const PackedLayout layout = packed_layout(format_, width_, height_);
    // MJPEG has no rows, and a stride no longer than a row means there is no padding to remove;
    // both return the mapped bytes without a copy.
    if (layout.rows() == 0 || stride_ <= layout.luma_row_bytes) return bytes;
    packed_.clear();
    for (std::size_t r = 0; r < layout.rows(); ++r) {
      // With a stride of 672 and rows of 640 bytes, row 2 is copied from bytes 1344 to 1983.
      const std::size_t offset = r * stride_;
      const std::size_t row = layout.row_bytes(r);
      if (offset + row > bytes.size()) break;
      packed_.insert(packed_.end(), bytes.begin() + offset, bytes.begin() + offset + row);
    }
    return packed_;
  }

  std::string device_;
  int fd_;
  bool streaming_ = false;
  std::vector<Mapping> mappings_;
  std::optional<v4l2_buffer> held_;  // the frame handed out last, queued again on the next call
  bool error_reported_ = false;      // the last poll reported an error condition
  // Format, size and stride as the driver set them, which may differ from the mode asked for.
  FrameFormat format_ = FrameFormat::Gray;
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  // Reused for each padded frame, so the span pack_rows returns from it holds only until the next
  // such frame.
  std::vector<std::uint8_t> packed_;
};

}  // namespace

Result<std::unique_ptr<Camera>> open_v4l2_camera(int index) {
  const std::string device = "/dev/video" + std::to_string(index);
  // Non-blocking: frames are awaited with poll, never inside VIDIOC_DQBUF.
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return camera_errno(device, "open");
  auto camera = std::make_unique<V4l2Camera>(device, fd);  // owns fd from here on

  v4l2_capability capability{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) return camera_errno(device, "VIDIOC_QUERYCAP");
  // The capabilities field describes the whole physical device, while device_caps describes this
  // node alone. One camera can have several nodes, and not all of them capture video, so the
  // node's own flags are preferred when given.
  const std::uint32_t capabilities = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                         ? capability.device_caps
                                         : capability.capabilities;
  if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities & V4L2_CAP_STREAMING)) {
    return fail(ErrorKind::Camera, device + ": not a streaming capture device");
  }
  std::vector<CaptureMode> modes = enumerate_modes(fd);
  if (modes.empty()) {
    // Drivers that list no sizes still have a current format; take it when it is one we read.
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_G_FMT, &current) == 0) {
      if (const std::optional<FrameFormat> format = frame_format_of(current.fmt.pix.pixelformat)) {
        // The interval stays 0/0, so start does not ask for a rate.
        CaptureMode mode;
        mode.format = *format;
        mode.pixel_format = current.fmt.pix.pixelformat;
        mode.width = static_cast<int>(current.fmt.pix.width);
        mode.height = static_cast<int>(current.fmt.pix.height);
        modes.push_back(mode);
      }
    }
  }
  const std::optional<CaptureMode> mode = choose_capture_mode(modes);
  if (!mode) return fail(ErrorKind::Camera, device + ": no supported frame format");
  // On failure the camera is destroyed on return, which unmaps its buffers and closes the
  // descriptor.
  if (Status started = camera->start(*mode); !started) return std::unexpected(started.error());
  return std::unique_ptr<Camera>(std::move(camera));
}

}  // namespace quorvel
