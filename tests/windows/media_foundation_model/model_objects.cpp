/*
 * Builds the objects a capture program gets from the model: media types, frame buffers, samples,
 * media sources and the activation objects that make them. picture_layout is the shared measure of
 * a frame: it gives a type its sample size and a PictureBuffer its rows. A sample owns one buffer
 * and hands out further references to it. Buffers count their locks, and an unbalanced unlock or a
 * release while locked goes to the log. A media source has to be shut down before its last
 * release.
 */
#include "model_objects.h"

#include <mferror.h>

#include <cstring>

#ifndef ERROR_WAS_UNLOCKED
#define ERROR_WAS_UNLOCKED 715L  // winerror.h: the buffer was not locked
#endif

namespace mf_model {

// Row counts and row bytes without padding. Odd sizes round the chroma up, so a last single column
// or row still has its chroma: a 5x3 NV12 picture has 3 rows of 5 bytes and 2 rows of 6, 27 bytes
// in total, and I420 reaches the same 27 with 4 chroma rows of 3.
PictureLayout picture_layout(const GUID& subtype, std::uint32_t width, std::uint32_t height) {
  const std::size_t w = width, h = height;
  // Two pixels share 4 bytes, so a width of 5 takes 3 pairs, 12 bytes a row.
  if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return {h, (w + 1) / 2 * 4, 0, 0};
  if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return {h, w, (h + 1) / 2, (w + 1) / 2 * 2};
  // I420: two chroma planes of half-width rows, counted here as rows of half the luma width.
  if (IsEqualGUID(subtype, MFVideoFormat_I420)) return {h, w, (h + 1) / 2 * 2, (w + 1) / 2};
  if (IsEqualGUID(subtype, MFVideoFormat_RGB24)) return {h, w * 3, 0, 0};
  if (IsEqualGUID(subtype, MFVideoFormat_L8)) return {h, w, 0, 0};
  return {};
}

bool is_compressed(const GUID& subtype) {
  return IsEqualGUID(subtype, MFVideoFormat_MJPG) || IsEqualGUID(subtype, MFVideoFormat_H264);
}

STDMETHODIMP MediaType::IsCompressedFormat(WINBOOL* compressed) {
  GUID subtype{};
  // A type without a subtype fails here, and *compressed is left untouched.
  if (HRESULT result = GetGUID(MF_MT_SUBTYPE, &subtype); FAILED(result)) return result;
  *compressed = is_compressed(subtype);
  return S_OK;
}

IMFMediaType* make_video_type(const GUID& subtype, std::uint32_t width, std::uint32_t height,
                              std::uint32_t rate_numerator, std::uint32_t rate_denominator,
                              std::int32_t stride) {
  auto* type = new MediaType();
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  // Two 32-bit halves in one value, the width in the high one. The cast has to come before the
  // shift, since a 32-bit value cannot be shifted by 32.
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(width) << 32) | height);
  type->SetUINT64(MF_MT_FRAME_RATE, (UINT64(rate_numerator) << 32) | rate_denominator);
  type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (UINT64(1) << 32) | 1);
  type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  // Compressed frames vary in length, so they get neither a sample size nor a stride. For NV12 at
  // 640x480 the sample size is 307200 + 153600 = 460800.
  if (!is_compressed(subtype)) {
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    type->SetUINT32(MF_MT_SAMPLE_SIZE, UINT32(picture_layout(subtype, width, height).total()));
    // A negative stride is stored as its 32-bit pattern, -1920 as 4294965376, and whoever reads
    // the attribute has to cast it back to a signed value.
    if (stride != 0) type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(stride));
  }
  return type;
}

// --- PlainBuffer ---

PlainBuffer::PlainBuffer(std::vector<BYTE> bytes)
    : Object("IMFMediaBuffer"), bytes_(std::move(bytes)) {}

PlainBuffer::~PlainBuffer() {
  if (locks_ != 0) log("buffer released while locked");
}

// Hands out bytes_ itself rather than a copy, so nested locks share one pointer. Both lengths are
// optional and equal, as the buffer is always full.
STDMETHODIMP PlainBuffer::Lock(BYTE** data, DWORD* max_length, DWORD* current_length) {
  if (data == nullptr) return E_POINTER;
  InterlockedIncrement(&locks_);
  *data = bytes_.data();
  if (max_length != nullptr) *max_length = DWORD(bytes_.size());
  if (current_length != nullptr) *current_length = DWORD(bytes_.size());
  return S_OK;
}

STDMETHODIMP PlainBuffer::Unlock() {
  // One unlock too many is taken back, so the count stays at 0 and the next Lock and the
  // destructor's check still work.
  if (InterlockedDecrement(&locks_) < 0) {
    InterlockedIncrement(&locks_);
    log("Unlock of a buffer that is not locked");
    return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
  }
  return S_OK;
}

STDMETHODIMP PlainBuffer::GetCurrentLength(DWORD* length) {
  *length = DWORD(bytes_.size());
  return S_OK;
}

// --- PictureBuffer ---

PictureBuffer::PictureBuffer(const std::vector<BYTE>& picture, const PictureLayout& layout,
                             std::uint32_t padding, bool bottom_up)
    : Object("IMFMediaBuffer"),
      layout_(layout),
      pitch_(layout.luma_row_bytes + padding),
      bottom_up_(bottom_up),
      memory_(layout.rows() * pitch_, 0xEE) {  // padding bytes that show up if read as picture
  const BYTE* from = picture.data();
  BYTE* top = scanline0();
  // Row 0 goes to scanline0 and each further row one signed pitch on. With 3 bottom-up rows and a
  // pitch of 16, the rows land at offsets 32, 16 and 0.
  for (std::size_t row = 0; row < layout_.rows(); ++row) {
    std::memcpy(top + std::ptrdiff_t(row) * signed_pitch(), from, layout_.row_bytes(row));
    from += layout_.row_bytes(row);
  }
}

PictureBuffer::~PictureBuffer() {
  if (locks_ != 0 || contiguous_locks_ != 0) log("buffer released while locked");
}

void* PictureBuffer::other_interface(REFIID id) {
  // The cast is needed: the IMF2DBuffer base lies at another address in the object than the first
  // base, and a void* does not adjust itself.
  return id == __uuidof(IMF2DBuffer) ? static_cast<IMF2DBuffer*>(this) : nullptr;
}

STDMETHODIMP PictureBuffer::Lock(BYTE** data, DWORD* max_length, DWORD* current_length) {
  if (data == nullptr) return E_POINTER;
  if (locks_ != 0) return MF_E_INVALIDREQUEST;  // already locked with Lock2D
  // The first lock builds the packed copy and nested locks share it. Rebuilding can move the
  // vector's memory, so a pointer from Lock holds just until the matching last Unlock.
  if (contiguous_locks_++ == 0) {
    contiguous_.clear();
    for (std::size_t i = 0; i < layout_.rows(); ++i) {
      // In the order of the stride: a bottom-up picture's last row first.
      const std::size_t row = bottom_up_ ? layout_.rows() - 1 - i : i;
      const BYTE* start = scanline0() + std::ptrdiff_t(row) * signed_pitch();
      contiguous_.insert(contiguous_.end(), start, start + layout_.row_bytes(row));
    }
  }
  *data = contiguous_.data();
  if (max_length != nullptr) *max_length = DWORD(contiguous_.size());
  if (current_length != nullptr) *current_length = DWORD(contiguous_.size());
  return S_OK;
}

STDMETHODIMP PictureBuffer::Unlock() {
  // Checked before the decrement, so the count never drops below 0. Lock and Lock2D have separate
  // counts, and each needs its own unlock.
  if (contiguous_locks_ == 0) {
    log("Unlock of a buffer that is not locked");
    return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
  }
  --contiguous_locks_;
  return S_OK;
}

STDMETHODIMP PictureBuffer::Lock2D(BYTE** scanline, LONG* pitch) {
  if (scanline == nullptr || pitch == nullptr) return E_POINTER;
  if (contiguous_locks_ != 0) return MF_E_UNEXPECTED;  // already locked with Lock
  ++locks_;
  *scanline = scanline0();
  *pitch = signed_pitch();
  return S_OK;
}

STDMETHODIMP PictureBuffer::Unlock2D() {
  if (locks_ == 0) {
    log("Unlock2D of a buffer that is not locked");
    return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
  }
  --locks_;
  return S_OK;
}

STDMETHODIMP PictureBuffer::GetScanline0AndPitch(BYTE** scanline, LONG* pitch) {
  // Needs a Lock2D in force; a Lock does not count, because it gives access to the copy and not to
  // this memory.
  if (locks_ == 0) return HRESULT_FROM_WIN32(ERROR_WAS_UNLOCKED);
  *scanline = scanline0();
  *pitch = signed_pitch();
  return S_OK;
}

// True just for a top-down picture without padding, where the rows in memory already follow each
// other as in the packed form.
STDMETHODIMP PictureBuffer::IsContiguousFormat(WINBOOL* contiguous) {
  *contiguous = pitch_ == layout_.luma_row_bytes && !bottom_up_;
  return S_OK;
}

STDMETHODIMP PictureBuffer::GetContiguousLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = DWORD(layout_.total());
  return S_OK;
}

// --- Sample ---

Sample::Sample(IMFMediaBuffer* buffer, LONGLONG time, LONGLONG duration)
    : AttributeStore("IMFSample"), buffer_(buffer), time_(time), duration_(duration) {}

// Gives back the reference the constructor took over.
Sample::~Sample() { buffer_->Release(); }

STDMETHODIMP Sample::GetSampleFlags(DWORD* flags) {
  *flags = 0;
  return S_OK;
}

STDMETHODIMP Sample::GetSampleTime(LONGLONG* time) {
  *time = time_;
  return S_OK;
}

STDMETHODIMP Sample::GetSampleDuration(LONGLONG* duration) {
  *duration = duration_;
  return S_OK;
}

STDMETHODIMP Sample::GetBufferCount(DWORD* count) {
  *count = 1;
  return S_OK;
}

STDMETHODIMP Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  if (index != 0) return E_INVALIDARG;
  *buffer = buffer_;
  // The caller gets a reference of its own, so the buffer may outlive the sample.
  buffer_->AddRef();
  return S_OK;
}

// A sample of one buffer hands out that buffer itself, 2-D interface and all.
STDMETHODIMP Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
  return GetBufferByIndex(0, buffer);
}

STDMETHODIMP Sample::GetTotalLength(DWORD* length) { return buffer_->GetCurrentLength(length); }

// --- MediaSource ---

STDMETHODIMP MediaSource::GetEvent(DWORD, IMFMediaEvent**) { return unmodelled("GetEvent"); }
STDMETHODIMP MediaSource::BeginGetEvent(IMFAsyncCallback*, IUnknown*) {
  return unmodelled("BeginGetEvent");
}
STDMETHODIMP MediaSource::EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) {
  return unmodelled("EndGetEvent");
}
STDMETHODIMP MediaSource::QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) {
  return unmodelled("QueueEvent");
}
STDMETHODIMP MediaSource::GetCharacteristics(DWORD* characteristics) {
  if (shut_down()) return MF_E_SHUTDOWN;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}
STDMETHODIMP MediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor**) {
  return unmodelled("CreatePresentationDescriptor");
}
STDMETHODIMP MediaSource::Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) {
  return unmodelled("Start");
}
STDMETHODIMP MediaSource::Stop() { return unmodelled("Stop"); }
STDMETHODIMP MediaSource::Pause() { return unmodelled("Pause"); }

// A second Shutdown is harmless and answered MF_E_SHUTDOWN, as for every call after the first.
STDMETHODIMP MediaSource::Shutdown() {
  // The exchange sets the flag and returns its old value in one step, so of two threads calling at
  // once just one logs the shutdown.
  if (InterlockedExchange(&shut_down_, 1) != 0) return MF_E_SHUTDOWN;
  log("media source shut down");
  return S_OK;
}

// --- DeviceActivate ---

DeviceActivate::DeviceActivate(std::size_t device)
    : AttributeStore("IMFActivate"), device_(device) {
  const Device& described = scenario().devices[device];
  SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, described.friendly_name.c_str());
  // The index makes the link differ between devices, so two with the same friendly name can still
  // be told apart.
  const std::wstring link = L"\\\\?\\usb#vid_model&pid_" + std::to_wstring(device) + L"#camera";
  SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
}

STDMETHODIMP DeviceActivate::ActivateObject(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const HRESULT result = scenario().devices[device_].activation;
  log("ActivateObject device " + std::to_string(device_) + ": " + hresult_text(result));
  // The scenario can make activation fail; *object is already null by then.
  if (FAILED(result)) return result;
  // Each activation makes a new source. QueryInterface adds the caller's reference and Release
  // drops the one from new, so an unsupported id destroys the source right here.
  auto* source = new MediaSource(device_);
  const HRESULT found = source->QueryInterface(id, object);
  source->Release();
  return found;
}

}  // namespace mf_model
