// A model of a USB webcam behind /dev/video0, loaded into the console with LD_PRELOAD: open,
// ioctl, mmap, munmap, poll and close on the device reach this model instead of the kernel, so
// the console's own V4L2 code runs unchanged against it.
//
// The scenario is a JSON file named by QUORVEL_CAMERA_MODEL:
//   "listing"    path of the camera's format list as `v4l2-ctl --list-formats-ext` prints it
//   "current"    {"fourcc","width","height"}: the format before anyone sets one (VIDIOC_G_FMT)
//   "present"    false: there is no /dev/video0 (ENOENT)
//   "open_error", "errors": {"VIDIOC_S_FMT": "EBUSY", ...}: an errno name the call fails with
//   "eintr"      true: every ioctl and poll is first interrupted once (EINTR)
//   "eagain"     true: every VIDIOC_DQBUF after a successful poll first finds nothing (EAGAIN)
//   "frames"     [{"file": path, "bytesused": n?, "error_flag": bool?}]: delivered in order at the
//                set frame interval into buffers of "buffer_size" bytes
//   "then"       after the last frame: "repeat" it (default), "stall" (deliver nothing more) or
//                "unplug" (poll reports an error, the device calls fail with ENODEV)
//   "log"        a file that receives one line per device call, for the tests to read
// Opened without O_NONBLOCK, VIDIOC_DQBUF waits for the frame as a driver does (for ever on a
// stalled camera). Only the calls the console makes on the device are modelled (poll, not
// select); everything else passes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "v4l2_listing.h"

namespace {

using quorvel::camera_model::Fraction;
using quorvel::camera_model::ListedFormat;
using quorvel::camera_model::ListedSize;
using quorvel::camera_model::ListedType;
using Clock = std::chrono::steady_clock;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int errno_named(const std::string& name) {
  static const std::map<std::string, int> names = {
      {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"EINVAL", EINVAL},
      {"ENODEV", ENODEV}, {"EIO", EIO},       {"ENOMEM", ENOMEM}, {"EPERM", EPERM}};
  const auto found = names.find(name);
  return found == names.end() ? EIO : found->second;
}

std::string fourcc_text(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

struct Frame {
  std::string bytes;
  std::optional<std::uint32_t> bytesused;
  bool error_flag = false;
};

class Device {
 public:
  explicit Device(const nlohmann::json& scenario) : scenario_(scenario) {
    std::string problem;
    const std::string listing = read_file(scenario.value("listing", std::string()));
    formats_ = quorvel::camera_model::parse_v4l2_listing(listing, problem)
                   .value_or(std::vector<ListedFormat>{});
    if (scenario.contains("current")) {
      const auto& current = scenario["current"];
      format_.pixelformat = quorvel::camera_model::fourcc_of(current.value("fourcc", "YUYV"));
      format_.width = current.value("width", 640u);
      format_.height = current.value("height", 480u);
    } else if (!formats_.empty() && !formats_[0].sizes.empty()) {
      format_.pixelformat = formats_[0].fourcc;
      format_.width = formats_[0].sizes[0].max_width;
      format_.height = formats_[0].sizes[0].max_height;
    }
    complete_format(format_);
    for (const auto& frame : scenario.value("frames", nlohmann::json::array())) {
      Frame f;
      f.bytes = read_file(frame.value("file", std::string()));
      if (frame.contains("bytesused")) f.bytesused = frame["bytesused"].get<std::uint32_t>();
      f.error_flag = frame.value("error_flag", false);
      frames_.push_back(std::move(f));
    }
    then_ = scenario.value("then", std::string("repeat"));
    eintr_ = scenario.value("eintr", false);
    eagain_ = scenario.value("eagain", false);
    log_path_ = scenario.value("log", std::string());
  }

  int fd = -1;
  bool nonblocking = false;

  void log(const std::string& line) {
    if (log_path_.empty()) return;
    std::ofstream out(log_path_, std::ios::app);
    out << line << '\n';
  }

  // The errno a call is scripted to fail with, or 0.
  int scripted_error(const std::string& call) const {
    const auto errors = scenario_.value("errors", nlohmann::json::object());
    return errors.contains(call) ? errno_named(errors[call].get<std::string>()) : 0;
  }

  // Once per call site in a row: EINTR first when the scenario asks for interruptions.
  bool interrupt(const std::string& call) {
    if (!eintr_) return false;
    if (last_interrupted_ == call) {
      last_interrupted_.clear();
      return false;
    }
    last_interrupted_ = call;
    return true;
  }

  int ioctl(unsigned long request, void* argument) {
    const std::string name = request_name(request);
    if (interrupt(name)) return fail(EINTR);
    if (unplugged()) {
      log(name + " " + std::strerror(ENODEV));
      return fail(ENODEV);
    }
    if (const int error = scripted_error(name)) {
      log(name + " " + std::strerror(error));
      return fail(error);
    }
    switch (request) {
      case VIDIOC_QUERYCAP:
        return query_capabilities(static_cast<v4l2_capability*>(argument));
      case VIDIOC_ENUM_FMT:
        return enumerate_format(static_cast<v4l2_fmtdesc*>(argument));
      case VIDIOC_ENUM_FRAMESIZES:
        return enumerate_size(static_cast<v4l2_frmsizeenum*>(argument));
      case VIDIOC_ENUM_FRAMEINTERVALS:
        return enumerate_interval(static_cast<v4l2_frmivalenum*>(argument));
      case VIDIOC_G_FMT:
        return get_format(static_cast<v4l2_format*>(argument));
      case VIDIOC_S_FMT:
        return set_format(static_cast<v4l2_format*>(argument));
      case VIDIOC_S_PARM:
        return set_parameters(static_cast<v4l2_streamparm*>(argument));
      case VIDIOC_REQBUFS:
        return request_buffers(static_cast<v4l2_requestbuffers*>(argument));
      case VIDIOC_QUERYBUF:
        return query_buffer(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_QBUF:
        return queue_buffer(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_DQBUF:
        return dequeue_buffer(static_cast<v4l2_buffer*>(argument));
      case VIDIOC_STREAMON:
        return stream(true);
      case VIDIOC_STREAMOFF:
        return stream(false);
      default:
        return fail(ENOTTY);
    }
  }

  int poll(pollfd* watched, int timeout_ms) {
    if (interrupt("poll")) return fail(EINTR);
    if (unplugged()) {
      watched->revents = POLLERR | POLLHUP;
      return 1;
    }
    const std::optional<Clock::time_point> ready = next_ready();
    const Clock::time_point limit = timeout_ms < 0
                                        ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (ready && *ready <= limit) {
      std::this_thread::sleep_until(*ready);
      if (unplugged()) {
        log("unplugged");
        watched->revents = POLLERR | POLLHUP;
        return 1;
      }
      watched->revents = POLLIN;
      // Once per frame, as when another reader took it first.
      dequeue_may_miss_ = eagain_ && missed_frame_ != delivered_;
      missed_frame_ = delivered_;
      return 1;
    }
    if (!ready && timeout_ms < 0) limit_hit_forever();
    std::this_thread::sleep_until(limit);
    watched->revents = 0;
    return 0;
  }

  void closed() { log("close"); }

  void mapped(void* address, std::size_t length) {
    mappings_[address] = length;
    log("mmap " + std::to_string(length));
  }

  bool unmapped(void* address) {
    if (mappings_.erase(address) == 0) return false;
    log("munmap");
    return true;
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }

  static std::string request_name(unsigned long request) {
    switch (request) {
      case VIDIOC_QUERYCAP:
        return "VIDIOC_QUERYCAP";
      case VIDIOC_ENUM_FMT:
        return "VIDIOC_ENUM_FMT";
      case VIDIOC_ENUM_FRAMESIZES:
        return "VIDIOC_ENUM_FRAMESIZES";
      case VIDIOC_ENUM_FRAMEINTERVALS:
        return "VIDIOC_ENUM_FRAMEINTERVALS";
      case VIDIOC_G_FMT:
        return "VIDIOC_G_FMT";
      case VIDIOC_S_FMT:
        return "VIDIOC_S_FMT";
      case VIDIOC_S_PARM:
        return "VIDIOC_S_PARM";
      case VIDIOC_REQBUFS:
        return "VIDIOC_REQBUFS";
      case VIDIOC_QUERYBUF:
        return "VIDIOC_QUERYBUF";
      case VIDIOC_QBUF:
        return "VIDIOC_QBUF";
      case VIDIOC_DQBUF:
        return "VIDIOC_DQBUF";
      case VIDIOC_STREAMON:
        return "VIDIOC_STREAMON";
      case VIDIOC_STREAMOFF:
        return "VIDIOC_STREAMOFF";
      default:
        return "ioctl " + std::to_string(request);
    }
  }

  // A blocking poll on a camera that has stopped: a real one would wait forever.
  [[noreturn]] void limit_hit_forever() {
    log("wait without a limit on a stalled camera");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  // The camera is pulled out 300 ms after the frame after the last one would have been due,
  // while the console waits for that frame.
  bool unplugged() const {
    return streaming_ && then_ == "unplug" && delivered_ >= frames_.size() &&
           Clock::now() >= unplug_time();
  }

  Clock::time_point unplug_time() const { return due_time() + std::chrono::milliseconds(300); }

  Clock::time_point due_time() const {
    const double seconds = static_cast<double>(interval_.numerator) / interval_.denominator;
    return started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          seconds * static_cast<double>(delivered_ + 1)));
  }

  const ListedFormat* format_of(std::uint32_t fourcc) const {
    for (const ListedFormat& format : formats_) {
      if (format.fourcc == fourcc) return &format;
    }
    return nullptr;
  }

  static bool size_fits(const ListedSize& size, std::uint32_t width, std::uint32_t height) {
    if (size.type == ListedType::Discrete)
      return width == size.min_width && height == size.min_height;
    return width >= size.min_width && width <= size.max_width && height >= size.min_height &&
           height <= size.max_height && (width - size.min_width) % size.step_width == 0 &&
           (height - size.min_height) % size.step_height == 0;
  }

  const ListedSize* size_of(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const {
    const ListedFormat* format = format_of(fourcc);
    if (format == nullptr) return nullptr;
    for (const ListedSize& size : format->sizes) {
      if (size_fits(size, width, height)) return &size;
    }
    return nullptr;
  }

  int query_capabilities(v4l2_capability* capability) {
    *capability = {};
    std::strcpy(reinterpret_cast<char*>(capability->driver), "uvcvideo");
    std::strcpy(reinterpret_cast<char*>(capability->card), "Modelled USB webcam");
    std::strcpy(reinterpret_cast<char*>(capability->bus_info), "usb-0000:00:14.0-1");
    capability->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }

  int enumerate_format(v4l2_fmtdesc* description) {
    if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= formats_.size()) {
      return fail(EINVAL);
    }
    const ListedFormat& format = formats_[description->index];
    description->pixelformat = format.fourcc;
    description->flags = format.compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
    std::strncpy(reinterpret_cast<char*>(description->description), format.description.c_str(),
                 sizeof description->description - 1);
    return 0;
  }

  int enumerate_size(v4l2_frmsizeenum* size) {
    const ListedFormat* format = format_of(size->pixel_format);
    if (format == nullptr || size->index >= format->sizes.size()) return fail(EINVAL);
    const ListedSize& listed = format->sizes[size->index];
    if (listed.type != ListedType::Discrete && size->index != 0) return fail(EINVAL);
    if (listed.type == ListedType::Discrete) {
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete = {listed.min_width, listed.min_height};
    } else {
      size->type = listed.type == ListedType::Stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE
                                                       : V4L2_FRMSIZE_TYPE_CONTINUOUS;
      size->stepwise = {listed.min_width,  listed.max_width,  listed.step_width,
                        listed.min_height, listed.max_height, listed.step_height};
    }
    return 0;
  }

  int enumerate_interval(v4l2_frmivalenum* interval) {
    const ListedSize* size = size_of(interval->pixel_format, interval->width, interval->height);
    if (size == nullptr || interval->index >= size->intervals.size()) return fail(EINVAL);
    const auto& listed = size->intervals[interval->index];
    const auto fraction = [](const Fraction& f) { return v4l2_fract{f.numerator, f.denominator}; };
    if (listed.type == ListedType::Discrete) {
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      interval->discrete = fraction(listed.shortest);
    } else {
      if (interval->index != 0) return fail(EINVAL);
      interval->type = listed.type == ListedType::Stepwise ? V4L2_FRMIVAL_TYPE_STEPWISE
                                                           : V4L2_FRMIVAL_TYPE_CONTINUOUS;
      interval->stepwise.min = fraction(listed.shortest);
      interval->stepwise.max = fraction(listed.longest);
      interval->stepwise.step =
          listed.type == ListedType::Stepwise ? fraction(listed.step) : v4l2_fract{1, 1};
    }
    return 0;
  }

  void complete_format(v4l2_pix_format& format) const {
    format.field = V4L2_FIELD_NONE;
    const std::string code = fourcc_text(format.pixelformat);
    std::uint32_t per_pixel = 2;
    if (code == "RGB3" || code == "BGR3") per_pixel = 3;
    if (code == "GREY" || code == "NV12" || code == "YU12") per_pixel = 1;
    const bool compressed = code == "MJPG" || code == "JPEG";
    format.bytesperline = compressed ? 0 : format.width * per_pixel;
    const std::uint32_t planes = (code == "NV12" || code == "YU12") ? 3 : 2;
    format.sizeimage = compressed ? format.width * format.height * 2
                                  : format.bytesperline * format.height * planes / 2;
    if (scenario_.contains("buffer_size"))
      format.sizeimage = scenario_["buffer_size"].get<std::uint32_t>();
  }

  int get_format(v4l2_format* format) {
    if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
    format->fmt.pix = format_;
    return 0;
  }

  // Like a driver: an offered format and size is taken; anything else becomes the first format's
  // first size.
  int set_format(v4l2_format* format) {
    if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
    if (buffers_ != 0) return fail(EBUSY);
    v4l2_pix_format& wanted = format->fmt.pix;
    if (!formats_.empty() && formats_[0].sizes.empty()) {
      // A device that lists no sizes keeps its size; it takes a listed format.
      if (format_of(wanted.pixelformat) == nullptr) wanted.pixelformat = format_.pixelformat;
      wanted.width = format_.width;
      wanted.height = format_.height;
    } else if (size_of(wanted.pixelformat, wanted.width, wanted.height) == nullptr &&
               !formats_.empty() && !formats_[0].sizes.empty()) {
      wanted.pixelformat = formats_[0].fourcc;
      wanted.width = formats_[0].sizes[0].max_width;
      wanted.height = formats_[0].sizes[0].max_height;
    }
    complete_format(wanted);
    format_ = wanted;
    interval_ = fastest_interval();
    log("VIDIOC_S_FMT " + fourcc_text(format_.pixelformat) + " " + std::to_string(format_.width) +
        "x" + std::to_string(format_.height));
    return 0;
  }

  Fraction fastest_interval() const {
    const ListedSize* size = size_of(format_.pixelformat, format_.width, format_.height);
    if (size == nullptr || size->intervals.empty()) return Fraction{1, 30};
    return size->intervals[0].shortest;
  }

  int set_parameters(v4l2_streamparm* parameters) {
    if (parameters->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
    const v4l2_fract wanted = parameters->parm.capture.timeperframe;
    if (wanted.numerator != 0 && wanted.denominator != 0) {
      interval_ = Fraction{wanted.numerator, wanted.denominator};
    }
    parameters->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    log("VIDIOC_S_PARM " + std::to_string(interval_.numerator) + "/" +
        std::to_string(interval_.denominator));
    return 0;
  }

  int request_buffers(v4l2_requestbuffers* request) {
    if (request->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
    if (streaming_) return fail(EBUSY);
    buffers_ = std::min<std::uint32_t>(request->count, 8);
    request->count = buffers_;
    buffer_length_ = (format_.sizeimage + 4095) / 4096 * 4096;
    queued_.assign(buffers_, false);
    if (buffers_ != 0 && ::ftruncate(fd, static_cast<off_t>(buffers_) * buffer_length_) != 0) {
      return fail(ENOMEM);
    }
    log("VIDIOC_REQBUFS " + std::to_string(buffers_));
    return 0;
  }

  void describe(std::uint32_t index, v4l2_buffer* buffer) const {
    buffer->index = index;
    buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer->memory = V4L2_MEMORY_MMAP;
    buffer->length = buffer_length_;
    buffer->m.offset = index * buffer_length_;
  }

  int query_buffer(v4l2_buffer* buffer) {
    if (buffer->index >= buffers_) return fail(EINVAL);
    describe(buffer->index, buffer);
    return 0;
  }

  int queue_buffer(v4l2_buffer* buffer) {
    if (buffer->index >= buffers_ || queued_[buffer->index]) return fail(EINVAL);
    queued_[buffer->index] = true;
    return 0;
  }

  // When the next frame is due, or nothing when the camera delivers no more.
  std::optional<Clock::time_point> next_ready() const {
    if (!streaming_) return std::nullopt;
    if (delivered_ >= frames_.size() && then_ != "repeat") {
      // Unplugging is due then; a stalled camera has nothing more to give.
      if (then_ == "unplug") return unplug_time();
      return std::nullopt;
    }
    if (frames_.empty()) return std::nullopt;
    bool any_queued = false;
    for (bool queued : queued_) any_queued = any_queued || queued;
    if (!any_queued) return std::nullopt;
    return due_time();
  }

  int dequeue_buffer(v4l2_buffer* buffer) {
    if (!nonblocking) {
      // Opened for blocking reads: the call waits for the frame, for ever on a stalled camera.
      const std::optional<Clock::time_point> ready = next_ready();
      if (!ready) limit_hit_forever();
      std::this_thread::sleep_until(*ready);
      if (unplugged()) return fail(ENODEV);
      dequeue_may_miss_ = false;
    }
    if (dequeue_may_miss_) {
      dequeue_may_miss_ = false;
      return fail(EAGAIN);
    }
    const std::optional<Clock::time_point> ready = next_ready();
    if (!ready || *ready > Clock::now() || (delivered_ >= frames_.size() && then_ != "repeat")) {
      return fail(EAGAIN);
    }
    std::uint32_t index = 0;
    while (!queued_[index]) ++index;
    const Frame& frame = frames_[std::min(delivered_, frames_.size() - 1)];
    ++delivered_;
    const std::size_t length = std::min<std::size_t>(frame.bytes.size(), buffer_length_);
    if (::pwrite(fd, frame.bytes.data(), length, static_cast<off_t>(index) * buffer_length_) !=
        static_cast<ssize_t>(length)) {
      return fail(EIO);
    }
    queued_[index] = false;
    describe(index, buffer);
    buffer->bytesused = frame.bytesused.value_or(static_cast<std::uint32_t>(length));
    buffer->flags = V4L2_BUF_FLAG_MAPPED | (frame.error_flag ? V4L2_BUF_FLAG_ERROR : 0);
    buffer->field = V4L2_FIELD_NONE;
    buffer->sequence = static_cast<std::uint32_t>(delivered_ - 1);
    log("VIDIOC_DQBUF " + std::to_string(index) + " " + std::to_string(buffer->bytesused));
    return 0;
  }

  int stream(bool on) {
    if (on && buffers_ == 0) return fail(EINVAL);
    if (on && !streaming_) started_ = Clock::now();
    streaming_ = on;
    log(on ? "VIDIOC_STREAMON" : "VIDIOC_STREAMOFF");
    return 0;
  }

  nlohmann::json scenario_;
  std::vector<ListedFormat> formats_;
  v4l2_pix_format format_{};
  Fraction interval_{1, 30};
  std::vector<Frame> frames_;
  std::string then_;
  bool eintr_ = false;
  bool eagain_ = false;
  std::string log_path_;
  std::string last_interrupted_;
  bool dequeue_may_miss_ = false;
  std::size_t missed_frame_ = static_cast<std::size_t>(-1);
  std::uint32_t buffers_ = 0;
  std::uint32_t buffer_length_ = 0;
  std::vector<bool> queued_;
  bool streaming_ = false;
  Clock::time_point started_;
  std::size_t delivered_ = 0;
  std::map<void*, std::size_t> mappings_;
};

std::mutex model_mutex;
Device* device = nullptr;  // the one open device of the process, if any

std::optional<nlohmann::json> scenario() {
  const char* path = std::getenv("QUORVEL_CAMERA_MODEL");
  if (path == nullptr) return std::nullopt;
  return nlohmann::json::parse(read_file(path), nullptr, false);
}

bool is_model_path(const char* path) {
  return path != nullptr && std::strcmp(path, "/dev/video0") == 0 &&
         std::getenv("QUORVEL_CAMERA_MODEL") != nullptr;
}

// Opens the modelled device: the descriptor is a memory file that holds the capture buffers.
int open_model(int flags) {
  const std::lock_guard lock(model_mutex);
  const std::optional<nlohmann::json> loaded = scenario();
  if (!loaded || loaded->is_discarded()) {
    errno = EIO;
    return -1;
  }
  if (!loaded->value("present", true)) {
    errno = ENOENT;
    return -1;
  }
  if (loaded->contains("open_error")) {
    errno = errno_named((*loaded)["open_error"].get<std::string>());
    return -1;
  }
  if (device != nullptr) {
    errno = EBUSY;
    return -1;
  }
  const int fd = ::memfd_create("quorvel-camera-model", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  device = new Device(*loaded);
  device->fd = fd;
  device->nonblocking = (flags & O_NONBLOCK) != 0;
  device->log(std::string("open") + ((flags & O_NONBLOCK) ? " nonblocking" : " blocking"));
  return fd;
}

bool is_model_fd(int fd) { return device != nullptr && device->fd == fd; }

int open_any(const char* name, const char* path, int flags, mode_t mode) {
  if (is_model_path(path)) return open_model(flags);
  using Open = int (*)(const char*, int, ...);
  return real<Open>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return open_any("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  return open_any("open64", path, flags, mode);
}

int __open_2(const char* path, int flags) { return open_any("__open_2", path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_any("__open64_2", path, flags, 0); }

int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (is_model_path(path)) return open_model(flags);
  using OpenAt = int (*)(int, const char*, int, ...);
  return real<OpenAt>("openat")(directory, path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  {
    const std::lock_guard lock(model_mutex);
    if (is_model_fd(fd)) return device->ioctl(request, argument);
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  return real<Ioctl>("ioctl")(fd, request, argument);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  Device* polled = nullptr;
  {
    const std::lock_guard lock(model_mutex);
    if (count == 1 && is_model_fd(fds[0].fd)) polled = device;
  }
  // The console's one capture thread is the only caller on the device; other threads' polls
  // must not wait behind it.
  if (polled != nullptr) return polled->poll(&fds[0], timeout);
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  return real<Poll>("poll")(fds, count, timeout);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
  void* mapped = real<Mmap>("mmap")(address, length, protection, flags, fd, offset);
  const std::lock_guard lock(model_mutex);
  if (mapped != MAP_FAILED && is_model_fd(fd)) device->mapped(mapped, length);
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length) {
  {
    const std::lock_guard lock(model_mutex);
    if (device != nullptr) device->unmapped(address);
  }
  using Munmap = int (*)(void*, size_t);
  return real<Munmap>("munmap")(address, length);
}

int close(int fd) {
  {
    const std::lock_guard lock(model_mutex);
    if (is_model_fd(fd)) {
      device->closed();
      delete device;
      device = nullptr;
    }
  }
  using Close = int (*)(int);
  return real<Close>("close")(fd);
}

}  // extern "C"
