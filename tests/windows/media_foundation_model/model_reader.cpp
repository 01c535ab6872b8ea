/*
 * Plays a device's scripted steps to the program as an asynchronous source reader.
 * create_source_reader checks the source and picks up the callback; ReadSample then just counts a
 * request, and a worker thread answers it later through OnReadSample, at the pace of the frame
 * rate. The worker and the calls share the output type, the place in the script and the flags
 * under one mutex, which is released around callbacks. A program sets the type while no read is
 * pending, asks once per sample, and after Flush waits for OnFlush before it reads again.
 */
#include "model_reader.h"

#include <mferror.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace mf_model {

namespace {

constexpr DWORD kVideoStream = 0;

// The path is UTF-8, so it is widened before opening: the first call measures, the second
// converts. A file that cannot be opened gives no bytes, which make_sample turns down for an
// uncompressed type because the size does not match.
std::vector<BYTE> file_bytes(const std::string& path) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
  std::wstring name(std::size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), name.data(), length);
  std::ifstream in(name.c_str(), std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The reader's output: the native type it reads and the subtype it hands out.
struct Output {
  std::size_t native = 0;
  GUID subtype{};
  // Start as the native type's size; a Resize step then changes them here alone, so they can
  // differ from the native entry.
  std::uint32_t width = 0, height = 0;
};

class SourceReader final : public Object<IMFSourceReader> {
 public:
  SourceReader(MediaSource* source, IMFSourceReaderCallback* callback, bool shuts_down_source)
      : Object("IMFSourceReader"),
        source_(source),
        device_(scenario().devices[source->device()]),
        callback_(callback),
        shuts_down_source_(shuts_down_source) {
    source_->AddRef();
    if (callback_ != nullptr) callback_->AddRef();
    // The first native type is the initial output. It exists because create_source_reader turns
    // away a device without types.
    set_native(0);
    worker_ = std::thread([this] { deliver(); });
  }

  // Stops the worker before letting go of what it uses. Reads still pending are logged and dropped
  // without an OnReadSample. The last Release must not come from inside a callback, since the
  // worker would then have to join itself.
  ~SourceReader() override {
    {
      std::lock_guard hold(lock_);
      // Set under the lock, so the worker cannot test its condition, miss the change and then
      // sleep through the notification.
      stopping_ = true;
      if (pending_ != 0) {
        log("source reader released with " + std::to_string(pending_) + " read pending");
      }
    }
    wake_.notify_all();
    // The worker may be in the middle of a callback, so the callback and the source are released
    // after it has ended.
    worker_.join();
    if (callback_ != nullptr) callback_->Release();
    if (shuts_down_source_) source_->Shutdown();
    source_->Release();
    log("source reader released");
  }

  STDMETHODIMP GetStreamSelection(DWORD stream, WINBOOL* selected) override {
    if (!video_stream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    *selected = TRUE;
    return S_OK;
  }
  STDMETHODIMP SetStreamSelection(DWORD stream, WINBOOL) override {
    return video_stream(stream) ? unmodelled("SetStreamSelection") : MF_E_INVALIDSTREAMNUMBER;
  }

  STDMETHODIMP GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    if (!video_stream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard hold(lock_);
    // Translated before the range check, which the special index would otherwise fail. It stands
    // for the native type in use, even when the output is a decoded subtype.
    if (index == DWORD(MF_SOURCE_READER_CURRENT_TYPE_INDEX)) index = DWORD(output_.native);
    if (index >= device_.types.size()) return MF_E_NO_MORE_TYPES;
    const NativeType& native = device_.types[index];
    *type = make_video_type(native.subtype, native.width, native.height, native.rate_numerator,
                            native.rate_denominator, stride_of(native.subtype, native.width));
    // A camera's types also give the range of rates the device can be set to.
    (*type)->SetUINT64(MF_MT_FRAME_RATE_RANGE_MAX,
                       (UINT64(native.rate_numerator) << 32) | native.rate_denominator);
    (*type)->SetUINT64(MF_MT_FRAME_RATE_RANGE_MIN,
                       (UINT64(native.slowest_numerator) << 32) | native.slowest_denominator);
    return S_OK;
  }

  // A copy of the output type, as it stands now.
  STDMETHODIMP GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (type == nullptr) return E_POINTER;
    if (!video_stream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard hold(lock_);
    // The rate comes from the native type, while subtype and size come from the output, so a
    // Resize step shows here.
    const NativeType& native = device_.types[output_.native];
    *type = make_video_type(output_.subtype, output_.width, output_.height, native.rate_numerator,
                            native.rate_denominator, stride_of(output_.subtype, output_.width));
    return S_OK;
  }

  // One of the native types, or for a compressed native type an uncompressed subtype of the same
  // size that its decoder gives.
  STDMETHODIMP SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
    if (type == nullptr) return E_POINTER;
    if (!video_stream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard hold(lock_);
    // A pending read will be laid out in the output type, so the type has to stay as it is until
    // that read is answered or flushed.
    if (pending_ != 0)
      return refuse("SetCurrentMediaType while a read is pending", MF_E_INVALIDREQUEST);
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
      return refuse("SetCurrentMediaType without a subtype", MF_E_INVALIDMEDIATYPE);
    }
    UINT64 size = 0, rate = 0;
    const bool sized = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size));
    const bool rated = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate));
    // A size or rate the caller leaves out matches anything, and the first match wins. Native
    // types go before decoding: with MJPG 1280x720 in use and a native NV12 640x480 in the list,
    // NV12 without a size selects the 640x480 entry, while NV12 at 1280x720 is decoded from the
    // MJPG.
    for (std::size_t i = 0; i < device_.types.size(); ++i) {
      const NativeType& native = device_.types[i];
      if (IsEqualGUID(native.subtype, subtype) &&
          (!sized || size == ((UINT64(native.width) << 32) | native.height)) &&
          (!rated || rate == ((UINT64(native.rate_numerator) << 32) | native.rate_denominator))) {
        set_native(i);
        log("SetCurrentMediaType native " + std::to_string(i) + ": " + subtype_name(subtype) + " " +
            size_text(native.width, native.height) + " " + std::to_string(native.rate_numerator) +
            "/" + std::to_string(native.rate_denominator));
        return S_OK;
      }
    }
    // Decoding starts from the native type in use, so a program selects the MJPG type first and
    // asks for the uncompressed subtype in a second call. output_.native stays on MJPG after that,
    // so it can go on to another decoded subtype.
    const NativeType& native = device_.types[output_.native];
    const std::string asked = "SetCurrentMediaType " + subtype_name(subtype) + " from " +
                              subtype_name(native.subtype) + ": ";
    if (!is_compressed(native.subtype))
      return refuse(asked + "no such native type", MF_E_INVALIDMEDIATYPE);
    if (!IsEqualGUID(native.subtype, MFVideoFormat_MJPG)) {
      return refuse(asked + "no decoder", MF_E_TOPO_CODEC_NOT_FOUND);
    }
    const bool decodable = IsEqualGUID(subtype, MFVideoFormat_NV12) ||
                           IsEqualGUID(subtype, MFVideoFormat_YUY2) ||
                           IsEqualGUID(subtype, MFVideoFormat_I420);
    if (!decodable || (sized && size != ((UINT64(native.width) << 32) | native.height))) {
      return refuse(asked + "the decoder refuses it", MF_E_INVALIDMEDIATYPE);
    }
    output_.subtype = subtype;
    log(asked + "decoded, " + size_text(output_.width, output_.height));
    return S_OK;
  }

  STDMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT) override {
    return unmodelled("SetCurrentPosition");
  }

  STDMETHODIMP ReadSample(DWORD stream, DWORD flags, DWORD* actual, DWORD* stream_flags,
                          LONGLONG* time, IMFSample** sample) override {
    // Without a callback neither ReadSample nor Flush gets as far as changing the state, so the
    // worker just sleeps until the reader is released and never meets a null callback_.
    if (callback_ == nullptr) return unmodelled("ReadSample in synchronous mode");
    // In asynchronous mode every [out] parameter must be NULL.
    if (actual != nullptr || stream_flags != nullptr || time != nullptr || sample != nullptr) {
      return E_INVALIDARG;
    }
    if (!video_stream(stream)) return MF_E_INVALIDSTREAMNUMBER;
    if (flags != 0) return unmodelled("ReadSample with control flags");
    std::lock_guard hold(lock_);
    // Holds from Flush until the worker has dropped the old reads; a read accepted in between
    // would be dropped with them.
    if (flushing_) return MF_E_NOTACCEPTING;
    // failed_ is never reset, so after an error the program needs a new reader.
    if (failed_) return refuse("ReadSample after MF_SOURCE_READERF_ERROR", MF_E_INVALIDREQUEST);
    ++pending_;
    wake_.notify_all();
    return S_OK;
  }

  // Cancels the pending reads; OnFlush follows on the reader's thread.
  STDMETHODIMP Flush(DWORD stream) override {
    if (!video_stream(stream) && stream != DWORD(MF_SOURCE_READER_ALL_STREAMS)) {
      return MF_E_INVALIDSTREAMNUMBER;
    }
    if (callback_ == nullptr) return unmodelled("Flush in synchronous mode");
    std::lock_guard hold(lock_);
    log("Flush with " + std::to_string(pending_) + " read pending");
    // Just raises the flag; the worker drops the reads. Two calls before it wakes are answered by
    // one OnFlush.
    flushing_ = true;
    wake_.notify_all();
    return S_OK;
  }

  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID*) override {
    return unmodelled("GetServiceForStream");
  }
  STDMETHODIMP GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT*) override {
    return unmodelled("GetPresentationAttribute");
  }

 private:
  static bool video_stream(DWORD stream) {
    return stream == kVideoStream || stream == DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  }

  HRESULT refuse(const std::string& what, HRESULT result) {
    log(what + ": " + hresult_text(result));
    return result;
  }

  // MF_MT_DEFAULT_STRIDE of the device's uncompressed types: the packed row, negative when the
  // rows lie bottom-up; none when the device's types leave it out.
  std::int32_t stride_of(const GUID& subtype, std::uint32_t width) const {
    // 0 makes make_video_type leave the attribute out. Otherwise RGB24 at width 640 gives 1920, or
    // -1920 bottom-up; a height of 1 will do, as the row length does not depend on it.
    if (!device_.default_stride || is_compressed(subtype)) return 0;
    const auto row = std::int32_t(picture_layout(subtype, width, 1).luma_row_bytes);
    return bottom_up(subtype) ? -row : row;
  }

  bool bottom_up(const GUID& subtype) const {
    // The device's flag affects RGB24 alone; its YUV pictures stay top-down.
    return device_.bottom_up && IsEqualGUID(subtype, MFVideoFormat_RGB24);
  }

  void set_native(std::size_t index) {
    if (index >= device_.types.size()) return;
    output_ = Output{index, device_.types[index].subtype, device_.types[index].width,
                     device_.types[index].height};
  }

  // In whole microseconds, rounded down: 30/1 gives 33333 and 30000/1001 gives 33366. A zero
  // numerator falls back to 33 ms instead of dividing by it.
  std::chrono::microseconds frame_interval() const {
    const NativeType& native = device_.types[output_.native];
    if (native.rate_numerator == 0) return std::chrono::milliseconds(33);
    return std::chrono::microseconds(1'000'000LL * native.rate_denominator / native.rate_numerator);
  }

  // The step the stream is at; past the end the last frame again, or a stall without frames.
  Step current_step() const {
    if (position_ < device_.steps.size()) return device_.steps[position_];
    // Searched from the back, so ticks or waits after the last frame are not repeated: a script of
    // frame A and a tick goes on with A for each later read.
    for (auto step = device_.steps.rbegin(); step != device_.steps.rend(); ++step) {
      if (step->kind == Step::Kind::Frame) return *step;
    }
    Step stall;
    stall.kind = Step::Kind::Stall;
    return stall;
  }

  void advance(const Step& step) {
    // These steps keep their place, so later reads get the same answer again, or none for a stall,
    // and steps after them are not reached.
    const bool lasting = step.kind == Step::Kind::End || step.kind == Step::Kind::Stall ||
                         step.kind == Step::Kind::Fail;
    if (!lasting) ++position_;
  }

  // The reader's thread: answers each read request in turn and each flush.
  void deliver() {
    std::unique_lock hold(lock_);
    for (;;) {
      // The script moves on just while a read is pending. A stall leaves the worker asleep even
      // then, until a flush or the release ends it.
      wake_.wait(hold, [&] {
        return stopping_ || flushing_ ||
               (pending_ != 0 && current_step().kind != Step::Kind::Stall);
      });
      if (stopping_) return;
      if (flushing_) {
        // Both are cleared before the callback, so OnFlush may already ask for the next sample.
        // The place in the script does not change.
        pending_ = 0;
        flushing_ = false;
        // The mutex is not recursive: a call into the reader from OnFlush would block on it
        // forever.
        hold.unlock();
        log("OnFlush");
        callback_->OnFlush(kVideoStream);
        hold.lock();
        continue;
      }
      const Step step = current_step();
      if (step.kind != Step::Kind::Resize) {
        // Frames come at the frame rate; a wait is a gap of its own length.
        const auto pause = step.kind == Step::Kind::Wait
                               ? std::chrono::microseconds(step.milliseconds * 1000LL)
                               : frame_interval();
        // The lock is free during the pause. A flush or release cuts it short before advance, so
        // the step is not used up and comes again for the next read.
        if (wake_.wait_for(hold, pause, [&] { return stopping_ || flushing_; })) continue;
      }
      advance(step);
      // A wait uses up no read. 500 ms and then a frame at 30/1 answer the read after about 533
      // ms.
      if (step.kind == Step::Kind::Wait) continue;
      if (step.kind == Step::Kind::Resize) {
        // Takes effect for the next frame, whose file must have the new size if the output is
        // uncompressed. The read stays pending, and the change is reported along with that frame.
        output_.width = step.width;
        output_.height = step.height;
        changed_ = true;
        log("the current type changes to " + size_text(step.width, step.height));
        continue;
      }
      // Counted off before the callback, so with a single read outstanding OnReadSample may call
      // SetCurrentMediaType.
      --pending_;
      answer(step, hold);
    }
  }

  // Calls OnReadSample for one step, outside the lock.
  void answer(const Step& step, std::unique_lock<std::mutex>& hold) {
    HRESULT status = S_OK;
    DWORD flags = 0;
    IMFSample* sample = nullptr;
    std::string what;
    // In units of 100 ns: 333330 at 30/1. The time counts answers, ticks included, and not the
    // clock, so the fifth is stamped 1333320 and scripted waits leave no gap.
    const LONGLONG duration = frame_interval().count() * 10;
    const LONGLONG time = LONGLONG(delivered_++) * duration;
    switch (step.kind) {
      case Step::Kind::Tick:
        flags = MF_SOURCE_READERF_STREAMTICK;
        what = "stream tick";
        break;
      case Step::Kind::End:
        flags = MF_SOURCE_READERF_ENDOFSTREAM;
        what = "end of stream";
        break;
      case Step::Kind::Fail:
        status = step.status;
        flags = MF_SOURCE_READERF_ERROR;
        failed_ = true;
        what = "error";
        break;
      // A frame: waits and resizes are dealt with in deliver, and a stall does not wake it.
      default:
        sample = make_sample(step.path, time, duration, what);
        // A file that does not fit ends the stream like a scripted error; what then holds the
        // reason for the log.
        if (sample == nullptr) {
          status = E_FAIL;
          flags = MF_SOURCE_READERF_ERROR;
          failed_ = true;
        } else if (changed_) {
          flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
          changed_ = false;
          what += ", current type changed";
        }
    }
    // Everything that touches the shared state is done by now. OnReadSample may call ReadSample,
    // which takes the same lock.
    hold.unlock();
    log("OnReadSample " + hresult_text(status) + " " + what);
    callback_->OnReadSample(status, kVideoStream, flags, time, sample);
    // Drops the reader's own reference; a callback that wants to keep the sample has to add one.
    if (sample != nullptr) sample->Release();
    hold.lock();
  }

  // A sample of the frame file in the output type's layout; nothing when the file does not fit.
  IMFSample* make_sample(const std::string& path, LONGLONG time, LONGLONG duration,
                         std::string& what) {
    // Nothing is decoded here: the file must already hold the output subtype, packed and top row
    // first. With MJPG read as NV12 at 640x480 that means 460800 bytes of NV12, not a JPEG.
    std::vector<BYTE> bytes = file_bytes(path);
    const PictureLayout layout = picture_layout(output_.subtype, output_.width, output_.height);
    what =
        "frame " + subtype_name(output_.subtype) + " " + size_text(output_.width, output_.height);
    IMFMediaBuffer* buffer = nullptr;
    if (is_compressed(output_.subtype)) {
      buffer = new PlainBuffer(std::move(bytes));
    } else if (bytes.size() != layout.total()) {
      what = "scenario problem: " + path + " holds " + std::to_string(bytes.size()) +
             " bytes, the type needs " + std::to_string(layout.total());
      return nullptr;
    } else if (device_.buffer.two_dimensional) {
      buffer = new PictureBuffer(bytes, layout, device_.buffer.padding, bottom_up(output_.subtype));
      what += " in a 2-D buffer";
    } else {
      if (bottom_up(output_.subtype)) {
        // A contiguous bottom-up picture: the bottom row first.
        std::vector<BYTE> flipped;
        // Just RGB24 gets here, a single plane, so one row length fits all rows. Three rows come
        // out in the order 2, 1, 0.
        for (std::size_t row = layout.rows(); row-- > 0;) {
          const auto start = bytes.begin() + std::ptrdiff_t(row * layout.luma_row_bytes);
          flipped.insert(flipped.end(), start, start + std::ptrdiff_t(layout.luma_row_bytes));
        }
        bytes.swap(flipped);
      }
      buffer = new PlainBuffer(std::move(bytes));
      what += " in a plain buffer";
    }
    // The sample takes over the buffer's only reference, so there is no Release here.
    return new Sample(buffer, time, duration);
  }

  MediaSource* source_;
  // Refers into the scenario, whose device list therefore has to stay in place while the reader
  // lives.
  const Device& device_;
  IMFSourceReaderCallback* callback_;
  bool shuts_down_source_;

  // Guards the members from output_ to stopping_.
  std::mutex lock_;
  std::condition_variable wake_;
  Output output_;
  std::size_t pending_ = 0;  // read requests not answered yet
  std::size_t position_ = 0;
  // Answers given so far, from which the sample times are made; a flush does not set it back.
  std::size_t delivered_ = 0;
  bool changed_ = false;  // the output type changed since the last sample
  bool flushing_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: started once everything above is set
};

}  // namespace

HRESULT create_source_reader(IMFMediaSource* source, IMFAttributes* attributes,
                             IMFSourceReader** reader) {
  if (source == nullptr || reader == nullptr) return E_POINTER;
  *reader = nullptr;
  // Finds the model's own class behind the interface, as the reader needs the device index that
  // IMFMediaSource does not offer.
  auto* modelled = dynamic_cast<MediaSource*>(source);
  if (modelled == nullptr) return unmodelled("a media source the model did not make");
  if (modelled->shut_down()) return MF_E_SHUTDOWN;
  if (scenario().devices[modelled->device()].types.empty()) return MF_E_INVALIDMEDIATYPE;
  IMFSourceReaderCallback* callback = nullptr;
  UINT32 keeps_source = FALSE;
  if (attributes != nullptr) {
    // Both attributes are optional, so the results are not checked and the initial values stand
    // for a missing one. With the second set to TRUE the reader leaves the source running, and the
    // program has to shut it down itself.
    attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_PPV_ARGS(&callback));
    attributes->GetUINT32(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, &keeps_source);
  }
  log(std::string("MFCreateSourceReaderFromMediaSource, ") +
      (callback != nullptr ? "asynchronous" : "synchronous"));
  // By default the reader shuts the source down when it is released.
  *reader = new SourceReader(modelled, callback, !keeps_source);
  // The reader has added its own reference, so the one from GetUnknown is given back.
  if (callback != nullptr) callback->Release();
  return S_OK;
}

}  // namespace mf_model
