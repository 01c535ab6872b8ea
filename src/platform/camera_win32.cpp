// The Media Foundation camera of Windows: camera N is the N-th video capture device, read through
// a source reader set to the device's native media type of the highest frame rate. The reader
// runs in asynchronous mode so that each frame is awaited with a time limit: a camera that stops
// delivering cannot hold the caller past its deadline.
//
// MJPEG native types are decoded by Media Foundation's own decoder into NV12 (the reader is asked
// for NV12 output), so the frames handed out are YUY2, NV12, RGB24 or grey, all read by the grey
// conversion without a JPEG library.
//
// Media Foundation is reached through MediaFoundationLibrary (System32 only), so that a machine
// without it gets a camera error instead of a program that cannot start its scan.
#include <windows.h>
// Media Foundation after windows.h.
#include <mferror.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/camera_media_foundation_win32.h"
#include "platform/camera_mode.h"
#include "platform/frame_layout.h"
#include "platform/media_foundation_win32.h"
#include "platform/strided_frame.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

constexpr DWORD kVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
constexpr DWORD kFlushWaitMs = 5000;

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }

 private:
  T* pointer_ = nullptr;
};

// Media Foundation's codes have no text in the system's message table, so the ones a camera
// ends its stream with are told here: a bare number would not tell the operator to free or
// reconnect the camera.
const char* media_foundation_reason(HRESULT result) {
  switch (result) {
    case MF_E_HW_MFT_FAILED_START_STREAMING:
      return "the camera could not start streaming (another program may be using it)";
    case MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED:
      return "the camera is no longer present (unplugged or turned off)";
    case MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED:
      return "another program has taken the camera over";
    default:
      return nullptr;
  }
}

// "0x80070005 Access is denied." or just the code when nobody has a text for it.
std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (const char* reason = media_foundation_reason(result)) return std::string(code) + " " + reason;
  const std::string text = win32::system_error_text(static_cast<unsigned long>(result));
  if (text.rfind("Windows error ", 0) == 0) return code;
  return std::string(code) + " " + text;
}

std::unexpected<Error> camera_error(const std::string& device, const char* operation,
                                    HRESULT result) {
  return fail(ErrorKind::Camera, device + ": " + operation + ": " + hresult_text(result));
}

// COM and Media Foundation for the life of one camera, undone in reverse order.
class MediaFoundationSession {
 public:
  explicit MediaFoundationSession(const MediaFoundationCalls& mf) : mf_(mf) {}
  MediaFoundationSession(const MediaFoundationSession&) = delete;
  MediaFoundationSession& operator=(const MediaFoundationSession&) = delete;
  ~MediaFoundationSession() {
    if (started_) mf_.shutdown();
    if (com_) CoUninitialize();
  }

  Status start(const std::string& device) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread already in another apartment keeps it; Media Foundation works in either.
    if (SUCCEEDED(com))
      com_ = true;
    else if (com != RPC_E_CHANGED_MODE)
      return camera_error(device, "CoInitializeEx", com);
    const HRESULT started = mf_.startup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(started)) return camera_error(device, "MFStartup", started);
    started_ = true;
    return {};
  }

 private:
  const MediaFoundationCalls& mf_;
  bool com_ = false;
  bool started_ = false;
};

// Windows' camera privacy switch refuses the device this way when the program may not use it.
constexpr const char* kPrivacyDenied =
    "access to the camera is turned off in Windows' camera privacy settings (Settings > "
    "Privacy & security > Camera: camera access, and let desktop apps access your camera)";

// Receives the reader's samples on Media Foundation's threads and hands them to the camera's
// thread through an event.
class ReaderCallback final : public IMFSourceReaderCallback {
 public:
  ReaderCallback()
      : sample_ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        flushed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    InitializeCriticalSection(&lock_);
  }
  ReaderCallback(const ReaderCallback&) = delete;
  ReaderCallback& operator=(const ReaderCallback&) = delete;

  bool valid() const { return sample_ready_ != nullptr && flushed_ != nullptr; }
  HANDLE sample_ready() const { return sample_ready_; }
  HANDLE flushed() const { return flushed_; }

  struct Delivery {
    HRESULT status = S_OK;
    DWORD flags = 0;
    IMFSample* sample = nullptr;  // one reference, owned by the taker
  };

  Delivery take() {
    EnterCriticalSection(&lock_);
    Delivery delivery = delivery_;
    delivery_ = Delivery{};
    LeaveCriticalSection(&lock_);
    return delivery;
  }

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(IMFSourceReaderCallback)) {
      *object = static_cast<IMFSourceReaderCallback*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                            IMFSample* sample) override {
    EnterCriticalSection(&lock_);
    if (delivery_.sample != nullptr) delivery_.sample->Release();
    delivery_ = Delivery{status, flags, sample};
    if (sample != nullptr) sample->AddRef();
    LeaveCriticalSection(&lock_);
    SetEvent(sample_ready_);
    return S_OK;
  }
  STDMETHODIMP OnFlush(DWORD) override {
    SetEvent(flushed_);
    return S_OK;
  }
  STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

 private:
  ~ReaderCallback() {
    if (delivery_.sample != nullptr) delivery_.sample->Release();
    if (sample_ready_ != nullptr) CloseHandle(sample_ready_);
    if (flushed_ != nullptr) CloseHandle(flushed_);
    DeleteCriticalSection(&lock_);
  }

  LONG references_ = 1;
  CRITICAL_SECTION lock_;
  HANDLE sample_ready_;
  HANDLE flushed_;
  Delivery delivery_;
};

class MediaFoundationCamera final : public Camera {
 public:
  explicit MediaFoundationCamera(std::string device)
      : session_(library_.calls()), device_(std::move(device)) {}
  MediaFoundationCamera(const MediaFoundationCamera&) = delete;
  MediaFoundationCamera& operator=(const MediaFoundationCamera&) = delete;

  ~MediaFoundationCamera() override {
    if (reader_.get() != nullptr && read_pending_) {
      // Let the outstanding read finish before the reader goes.
      if (SUCCEEDED(reader_->Flush(kVideoStream))) {
        WaitForSingleObject(callback_->flushed(), kFlushWaitMs);
      }
    }
    reader_.reset();
    if (source_.get() != nullptr) source_->Shutdown();
    source_.reset();
    if (callback_ != nullptr) {
      ReaderCallback::Delivery left = callback_->take();
      if (left.sample != nullptr) left.sample->Release();
      callback_->Release();
    }
    // session_ ends Media Foundation and COM last, as a member declared first.
  }

  Status open(int index) {
    if (Status loaded = library_.load(device_); !loaded) return loaded;
    if (Status started = session_.start(device_); !started) return started;
    if (Status found = activate_device(index); !found) return found;
    callback_ = new ReaderCallback();
    if (!callback_->valid()) {
      return camera_error(device_, "CreateEventW", HRESULT_FROM_WIN32(GetLastError()));
    }
    ComRef<IMFAttributes> attributes;
    HRESULT result = mf().create_attributes(attributes.put(), 1);
    if (SUCCEEDED(result))
      result = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback_);
    if (FAILED(result)) return camera_error(device_, "MFCreateAttributes", result);
    result = mf().create_source_reader(source_.get(), attributes.get(), reader_.put());
    if (FAILED(result)) return camera_error(device_, "MFCreateSourceReaderFromMediaSource", result);
    return set_fastest_type();
  }

  Result<std::optional<CameraFrame>> next_frame(
      std::chrono::steady_clock::time_point deadline) override {
    for (;;) {
      if (!read_pending_) {
        const HRESULT result =
            reader_->ReadSample(kVideoStream, 0, nullptr, nullptr, nullptr, nullptr);
        if (FAILED(result)) return camera_error(device_, "ReadSample", result);
        read_pending_ = true;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const DWORD wait = static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      const DWORD woken = WaitForSingleObject(callback_->sample_ready(), wait);
      if (woken == WAIT_TIMEOUT) {
        if (left.count() <= 60'000) return std::nullopt;  // the read stays pending
        continue;
      }
      if (woken != WAIT_OBJECT_0) {
        return camera_error(device_, "WaitForSingleObject", HRESULT_FROM_WIN32(GetLastError()));
      }
      read_pending_ = false;
      ReaderCallback::Delivery delivery = callback_->take();
      ComRef<IMFSample> sample;
      *sample.put() = delivery.sample;
      if (FAILED(delivery.status)) return camera_error(device_, "ReadSample", delivery.status);
      if (delivery.flags & MF_SOURCE_READERF_ERROR) {
        return camera_error(device_, "ReadSample", MF_E_INVALIDREQUEST);
      }
      if (delivery.flags & MF_SOURCE_READERF_ENDOFSTREAM) {
        return fail(ErrorKind::Camera, device_ + ": ReadSample: the camera ended its stream");
      }
      // The decoder's output changed (a camera that streams another size than its type says):
      // the type is read again before this sample, which already has the new layout.
      if (delivery.flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
        if (Status read = read_current_type(); !read) return std::unexpected(read.error());
      }
      if (sample.get() == nullptr) continue;  // a stream tick, no frame
      return frame_of(sample.get());
    }
  }

 private:
  const MediaFoundationCalls& mf() const { return library_.calls(); }

  Status activate_device(int index) {
    ComRef<IMFAttributes> query;
    HRESULT result = mf().create_attributes(query.put(), 1);
    if (SUCCEEDED(result)) {
      result = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                              MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    }
    if (FAILED(result)) return camera_error(device_, "MFCreateAttributes", result);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    result = mf().enum_device_sources(query.get(), &devices, &count);
    if (FAILED(result)) return camera_error(device_, "MFEnumDeviceSources", result);
    Status activated = {};
    if (index < 0 || static_cast<UINT32>(index) >= count) {
      activated = fail(ErrorKind::Camera,
                       device_ + ": MFEnumDeviceSources: " +
                           (count == 0 ? std::string("no video capture device")
                                       : std::to_string(count) + " video capture devices"));
    } else {
      wchar_t* name = nullptr;
      UINT32 length = 0;
      if (SUCCEEDED(devices[index]->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name,
                                                       &length))) {
        device_ += " (" + win32::to_utf8(std::wstring_view(name, length)) + ")";
        CoTaskMemFree(name);
      }
      result = devices[index]->ActivateObject(IID_PPV_ARGS(source_.put()));
      if (result == E_ACCESSDENIED) {
        activated = fail(ErrorKind::Camera, device_ + ": ActivateObject: " + kPrivacyDenied);
      } else if (FAILED(result)) {
        activated = camera_error(device_, "ActivateObject", result);
      }
    }
    for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
    CoTaskMemFree(devices);
    return activated;
  }

  // Lists the native media types, sets the one of the highest frame rate and, for MJPEG, asks
  // the reader to decode it to NV12.
  Status set_fastest_type() {
    std::vector<CaptureMode> modes;
    for (DWORD i = 0;; ++i) {
      ComRef<IMFMediaType> type;
      const HRESULT result = reader_->GetNativeMediaType(kVideoStream, i, type.put());
      if (result == MF_E_NO_MORE_TYPES) break;
      if (FAILED(result)) return camera_error(device_, "GetNativeMediaType", result);
      GUID subtype{};
      UINT32 width = 0, height = 0, rate = 0, rate_denominator = 0;
      if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
          FAILED(MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &width, &height))) {
        continue;
      }
      MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &rate, &rate_denominator);
      const std::optional<FrameFormat> format = media_foundation_frame_format(subtype.Data1);
      if (!format) continue;
      modes.push_back(mode_at_frame_rate(*format, subtype.Data1, static_cast<int>(width),
                                         static_cast<int>(height), rate, rate_denominator, i));
    }
    const std::optional<CaptureMode> mode = choose_capture_mode(modes);
    if (!mode) return fail(ErrorKind::Camera, device_ + ": no supported frame format");

    ComRef<IMFMediaType> native;
    HRESULT result = reader_->GetNativeMediaType(kVideoStream, mode->source_index, native.put());
    if (SUCCEEDED(result))
      result = reader_->SetCurrentMediaType(kVideoStream, nullptr, native.get());
    if (FAILED(result)) return camera_error(device_, "SetCurrentMediaType", result);
    format_ = mode->format;
    if (mode->format == FrameFormat::Mjpeg) {
      ComRef<IMFMediaType> decoded;
      result = mf().create_media_type(decoded.put());
      if (SUCCEEDED(result)) result = decoded->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
      if (SUCCEEDED(result)) result = decoded->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
      if (SUCCEEDED(result))
        result = reader_->SetCurrentMediaType(kVideoStream, nullptr, decoded.get());
      if (FAILED(result))
        return camera_error(device_, "SetCurrentMediaType (MJPEG to NV12)", result);
    }
    return read_current_type();
  }

  // The reader's output type: the frames' format, size and, where the type gives it, the stride
  // of their rows (negative: stored bottom-up).
  Status read_current_type() {
    ComRef<IMFMediaType> current;
    HRESULT result = reader_->GetCurrentMediaType(kVideoStream, current.put());
    GUID subtype{};
    UINT32 width = 0, height = 0;
    if (SUCCEEDED(result)) result = current->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (SUCCEEDED(result))
      result = MFGetAttributeSize(current.get(), MF_MT_FRAME_SIZE, &width, &height);
    if (FAILED(result)) return camera_error(device_, "GetCurrentMediaType", result);
    const std::optional<FrameFormat> format = media_foundation_frame_format(subtype.Data1);
    if (!format || *format == FrameFormat::Mjpeg) {
      return fail(ErrorKind::Camera, device_ + ": GetCurrentMediaType: unsupported frame format");
    }
    UINT32 stride = 0;
    format_ = *format;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    stride_ = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))
                  ? static_cast<std::int32_t>(stride)
                  : 0;
    return {};
  }

  // The sample's picture, rows packed tightly from the top.
  Result<std::optional<CameraFrame>> frame_of(IMFSample* sample) {
    ComRef<IMFMediaBuffer> buffer;
    HRESULT result = sample->ConvertToContiguousBuffer(buffer.put());
    if (FAILED(result)) return camera_error(device_, "ConvertToContiguousBuffer", result);
    const PackedLayout layout = packed_layout(format_, width_, height_);
    const std::size_t needed = layout.total_bytes();
    packed_.clear();

    ComRef<IMF2DBuffer> picture;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(picture.put())))) {
      BYTE* first_row = nullptr;
      LONG pitch = 0;
      DWORD length = 0;
      result = picture->GetContiguousLength(&length);
      if (FAILED(result)) return camera_error(device_, "GetContiguousLength", result);
      if (length < needed) return short_frame(length, needed);
      result = picture->Lock2D(&first_row, &pitch);
      if (FAILED(result)) return camera_error(device_, "Lock2D", result);
      // The pitch is negative for pictures stored bottom-up; rows are read from the top.
      for (std::size_t r = 0; r < layout.rows(); ++r) {
        const BYTE* start = first_row + static_cast<std::ptrdiff_t>(r) * pitch;
        packed_.insert(packed_.end(), start, start + layout.row_bytes(r));
      }
      picture->Unlock2D();
    } else {
      // Rows `stride_` bytes apart as the type says (tightly packed when it says nothing); a
      // negative stride puts the top row last.
      BYTE* data = nullptr;
      DWORD length = 0;
      result = buffer->Lock(&data, nullptr, &length);
      if (FAILED(result)) return camera_error(device_, "Lock", result);
      const Result<std::size_t> packed =
          pack_strided_rows(std::span<const std::uint8_t>(data, length), layout, stride_, packed_);
      buffer->Unlock();
      if (!packed) {
        return fail(ErrorKind::Camera, device_ + ": ReadSample: " + packed.error().message);
      }
    }
    CameraFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.format = format_;
    frame.bytes = packed_;
    return frame;
  }

  std::unexpected<Error> short_frame(std::size_t length, std::size_t needed) const {
    return fail(ErrorKind::Camera, device_ + ": ReadSample: short frame of " +
                                       std::to_string(length) + " bytes, " +
                                       std::to_string(needed) + " expected");
  }

  MediaFoundationLibrary library_;  // first: unloaded after Media Foundation has shut down
  MediaFoundationSession session_;  // ended after everything below is released
  std::string device_;
  ComRef<IMFMediaSource> source_;
  ComRef<IMFSourceReader> reader_;
  ReaderCallback* callback_ = nullptr;  // one reference held here
  bool read_pending_ = false;
  FrameFormat format_ = FrameFormat::Gray;
  int width_ = 0;
  int height_ = 0;
  std::int32_t stride_ = 0;  // MF_MT_DEFAULT_STRIDE, 0 when the type gives none
  std::vector<std::uint8_t> packed_;
};

}  // namespace

Result<std::unique_ptr<Camera>> open_media_foundation_camera(int index) {
  auto camera = std::make_unique<MediaFoundationCamera>("camera " + std::to_string(index));
  if (Status opened = camera->open(index); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<Camera>(std::move(camera));
}

}  // namespace quorvel
