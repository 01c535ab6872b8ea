// The calls the model exports, as mfplat.dll, mf.dll and mfreadwrite.dll export them (mf.dll
// and mfreadwrite.dll forward theirs here, so the whole model shares one state).
#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>

#include "model_objects.h"
#include "model_reader.h"

using namespace mf_model;

namespace {

std::atomic<int> started{0};

}  // namespace

extern "C" {

HRESULT WINAPI MFStartup(ULONG version, DWORD flags) {
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  log("MFStartup" + std::string(flags == MFSTARTUP_LITE ? " lite" : ""));
  if (!scenario().problem.empty()) log("scenario problem: " + scenario().problem);
  ++started;
  return S_OK;
}

// Reports what is still alive: a program that shuts Media Foundation down has released all.
HRESULT WINAPI MFShutdown() {
  if (started.fetch_sub(1) <= 0) {
    ++started;
    log("MFShutdown without MFStartup");
    return MF_E_SHUTDOWN;
  }
  const std::string alive = live_objects();
  log("MFShutdown, alive: " + (alive.empty() ? std::string("nothing") : alive));
  return S_OK;
}

HRESULT WINAPI MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  if (attributes == nullptr) return E_POINTER;
  *attributes = new Attributes();
  return S_OK;
}

HRESULT WINAPI MFCreateMediaType(IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = new MediaType();
  return S_OK;
}

// The video capture devices of the scenario; MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE is required.
HRESULT WINAPI MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** devices,
                                   UINT32* count) {
  if (attributes == nullptr || devices == nullptr || count == nullptr) return E_POINTER;
  *devices = nullptr;
  *count = 0;
  GUID type{};
  if (FAILED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type))) return E_INVALIDARG;
  if (!IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID)) {
    log("MFEnumDeviceSources of another type: 0");
    return S_OK;
  }
  const std::size_t found = scenario().devices.size();
  log("MFEnumDeviceSources video capture: " + std::to_string(found));
  if (found == 0) return S_OK;
  auto** list = static_cast<IMFActivate**>(CoTaskMemAlloc(found * sizeof(IMFActivate*)));
  if (list == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < found; ++i) list[i] = new DeviceActivate(i);
  *devices = list;
  *count = UINT32(found);
  return S_OK;
}

HRESULT WINAPI MFCreateSourceReaderFromMediaSource(IMFMediaSource* source,
                                                   IMFAttributes* attributes,
                                                   IMFSourceReader** reader) {
  return create_source_reader(source, attributes, reader);
}

}  // extern "C"
