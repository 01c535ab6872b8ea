// The model's media types, buffers, samples, media sources and device activation objects, each
// behaving as Media Foundation's documentation describes the interface.
#pragma once

#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <mfidl.h>
#include <mfobjects.h>

#include <string>
#include <vector>

#include "model_attributes.h"
#include "model_state.h"

namespace mf_model {

// Rows of an uncompressed picture, packed tightly from the top: one plane, or for NV12 and I420
// the luma plane followed by the chroma rows.
struct PictureLayout {
  std::size_t luma_rows = 0, luma_row_bytes = 0;
  std::size_t chroma_rows = 0, chroma_row_bytes = 0;

  std::size_t rows() const { return luma_rows + chroma_rows; }
  std::size_t row_bytes(std::size_t row) const {
    return row < luma_rows ? luma_row_bytes : chroma_row_bytes;
  }
  std::size_t total() const { return luma_rows * luma_row_bytes + chroma_rows * chroma_row_bytes; }
};

// The layout of an uncompressed subtype; no rows for compressed ones.
PictureLayout picture_layout(const GUID& subtype, std::uint32_t width, std::uint32_t height);
bool is_compressed(const GUID& subtype);

class MediaType final : public AttributeStore<IMFMediaType> {
 public:
  MediaType() : AttributeStore("IMFMediaType") {}

  STDMETHODIMP GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  STDMETHODIMP IsCompressedFormat(WINBOOL* compressed) override;
  STDMETHODIMP IsEqual(IMFMediaType*, DWORD*) override { return unmodelled("IsEqual"); }
  STDMETHODIMP GetRepresentation(GUID, LPVOID*) override { return unmodelled("GetRepresentation"); }
  STDMETHODIMP FreeRepresentation(GUID, LPVOID) override {
    return unmodelled("FreeRepresentation");
  }
};

// A video type as a camera or a decoder describes it. `stride` is MF_MT_DEFAULT_STRIDE, left
// out when 0 or when the subtype is compressed.
IMFMediaType* make_video_type(const GUID& subtype, std::uint32_t width, std::uint32_t height,
                              std::uint32_t rate_numerator, std::uint32_t rate_denominator,
                              std::int32_t stride);

// A contiguous buffer: the bytes as they are.
class PlainBuffer final : public Object<IMFMediaBuffer> {
 public:
  explicit PlainBuffer(std::vector<BYTE> bytes);
  ~PlainBuffer() override;

  STDMETHODIMP Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override;
  STDMETHODIMP Unlock() override;
  STDMETHODIMP GetCurrentLength(DWORD* length) override;
  STDMETHODIMP SetCurrentLength(DWORD) override { return unmodelled("SetCurrentLength"); }
  STDMETHODIMP GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }

 private:
  std::vector<BYTE> bytes_;
  LONG locks_ = 0;
};

// A 2-D buffer as video memory holds a picture: rows `pitch` bytes apart, the top row first, or
// for a bottom-up picture the top row last in memory and a negative pitch.
class PictureBuffer final : public Object<IMFMediaBuffer>, public IMF2DBuffer {
 public:
  // `picture`: the rows packed tightly from the top.
  PictureBuffer(const std::vector<BYTE>& picture, const PictureLayout& layout,
                std::uint32_t padding, bool bottom_up);
  ~PictureBuffer() override;

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    return Object<IMFMediaBuffer>::QueryInterface(id, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Object<IMFMediaBuffer>::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Object<IMFMediaBuffer>::Release(); }

  // IMFMediaBuffer: the picture as a contiguous copy, rows in the order of the type's stride.
  STDMETHODIMP Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override;
  STDMETHODIMP Unlock() override;
  STDMETHODIMP GetCurrentLength(DWORD* length) override { return GetContiguousLength(length); }
  STDMETHODIMP SetCurrentLength(DWORD) override { return unmodelled("SetCurrentLength"); }
  STDMETHODIMP GetMaxLength(DWORD* length) override { return GetContiguousLength(length); }

  // IMF2DBuffer
  STDMETHODIMP Lock2D(BYTE** scanline0, LONG* pitch) override;
  STDMETHODIMP Unlock2D() override;
  STDMETHODIMP GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override;
  STDMETHODIMP IsContiguousFormat(WINBOOL* contiguous) override;
  STDMETHODIMP GetContiguousLength(DWORD* length) override;
  STDMETHODIMP ContiguousCopyTo(BYTE*, DWORD) override { return unmodelled("ContiguousCopyTo"); }
  STDMETHODIMP ContiguousCopyFrom(const BYTE*, DWORD) override {
    return unmodelled("ContiguousCopyFrom");
  }

 protected:
  void* other_interface(REFIID id) override;

 private:
  BYTE* scanline0() { return memory_.data() + (bottom_up_ ? (layout_.rows() - 1) * pitch_ : 0); }
  LONG signed_pitch() const { return bottom_up_ ? -LONG(pitch_) : LONG(pitch_); }

  PictureLayout layout_;
  std::size_t pitch_;
  bool bottom_up_;
  std::vector<BYTE> memory_;
  std::vector<BYTE> contiguous_;  // the copy IMFMediaBuffer::Lock hands out
  LONG locks_ = 0;                // Lock2D
  LONG contiguous_locks_ = 0;     // Lock
};

class Sample final : public AttributeStore<IMFSample> {
 public:
  Sample(IMFMediaBuffer* buffer, LONGLONG time, LONGLONG duration);  // takes the reference
  ~Sample() override;

  STDMETHODIMP GetSampleFlags(DWORD* flags) override;
  STDMETHODIMP SetSampleFlags(DWORD) override { return unmodelled("SetSampleFlags"); }
  STDMETHODIMP GetSampleTime(LONGLONG* time) override;
  STDMETHODIMP SetSampleTime(LONGLONG) override { return unmodelled("SetSampleTime"); }
  STDMETHODIMP GetSampleDuration(LONGLONG* duration) override;
  STDMETHODIMP SetSampleDuration(LONGLONG) override { return unmodelled("SetSampleDuration"); }
  STDMETHODIMP GetBufferCount(DWORD* count) override;
  STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
  STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
  STDMETHODIMP AddBuffer(IMFMediaBuffer*) override { return unmodelled("AddBuffer"); }
  STDMETHODIMP RemoveBufferByIndex(DWORD) override { return unmodelled("RemoveBufferByIndex"); }
  STDMETHODIMP RemoveAllBuffers() override { return unmodelled("RemoveAllBuffers"); }
  STDMETHODIMP GetTotalLength(DWORD* length) override;
  STDMETHODIMP CopyToBuffer(IMFMediaBuffer*) override { return unmodelled("CopyToBuffer"); }

 private:
  IMFMediaBuffer* buffer_;
  LONGLONG time_, duration_;
};

// A capture device's media source. The model's source reader reads the device's scenario.
class MediaSource final : public Object<IMFMediaSource> {
 public:
  explicit MediaSource(std::size_t device) : Object("IMFMediaSource"), device_(device) {}
  // A media source must be shut down before its last release (IMFActivate::ActivateObject).
  ~MediaSource() override {
    if (!shut_down()) log("media source released without Shutdown");
  }

  std::size_t device() const { return device_; }
  bool shut_down() const { return shut_down_ != 0; }

  STDMETHODIMP GetEvent(DWORD, IMFMediaEvent**) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback*, IUnknown*) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override;
  STDMETHODIMP QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override;
  STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor**) override;
  STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;

 private:
  std::size_t device_;
  LONG shut_down_ = 0;
};

// One entry of MFEnumDeviceSources: the device's attributes, and its source on activation.
class DeviceActivate final : public AttributeStore<IMFActivate> {
 public:
  explicit DeviceActivate(std::size_t device);

  STDMETHODIMP ActivateObject(REFIID id, void** object) override;
  STDMETHODIMP ShutdownObject() override { return S_OK; }
  STDMETHODIMP DetachObject() override { return S_OK; }

 private:
  std::size_t device_;
};

}  // namespace mf_model
