/*
 * Resolves Media Foundation's functions at run time, so that their absence becomes a Camera error
 * with the system's reason. Loading opens three DLLs in turn and then fills the call table from
 * them. The object owns the library handles, so pointers taken from its table must not be used
 * once it is destroyed.
 */
#include "platform/media_foundation_win32.h"

#include "platform/win32_text.h"

namespace quorvel {

namespace {

std::unexpected<Error> not_installed(const std::string& device, const std::string& detail) {
  return fail(ErrorKind::Camera,
              device +
                  ": Media Foundation is not installed (Windows N: install the Media "
                  "Feature Pack): " +
                  detail);
}

// Never the current folder or PATH: System32 alone, whatever the process's search order.
HMODULE load_system_library(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Call>
bool find(HMODULE library, const char* name, Call& call) {
  call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return call != nullptr;
}

}  // namespace

MediaFoundationLibrary::~MediaFoundationLibrary() {
  // Reverse of the load order. After a load that stopped early, the handles not reached are still
  // null and are skipped.
  for (HMODULE library : {reader_, devices_, platform_}) {
    if (library != nullptr) FreeLibrary(library);
  }
}

Status MediaFoundationLibrary::load(const std::string& device) {
  const struct {
    const wchar_t* name;
    HMODULE* library;
  } libraries[] = {
      {L"mfplat.dll", &platform_}, {L"mf.dll", &devices_}, {L"mfreadwrite.dll", &reader_}};
  for (const auto& library : libraries) {
    *library.library = load_system_library(library.name);
    if (*library.library == nullptr) {
      return not_installed(
          device, win32::to_utf8(library.name) + ": " + win32::system_error_text(GetLastError()));
    }
  }
  // The && chain stops at the first function not found, so the error code read below belongs to
  // that lookup.
  const bool found =
      find(platform_, "MFStartup", calls_.startup) &&
      find(platform_, "MFShutdown", calls_.shutdown) &&
      find(platform_, "MFCreateAttributes", calls_.create_attributes) &&
      find(platform_, "MFCreateMediaType", calls_.create_media_type) &&
      find(devices_, "MFEnumDeviceSources", calls_.enum_device_sources) &&
      find(reader_, "MFCreateSourceReaderFromMediaSource", calls_.create_source_reader);
  if (!found) return not_installed(device, win32::system_error_text(GetLastError()));
  return {};
}

}  // namespace quorvel
