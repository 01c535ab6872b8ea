// Media Foundation's entry points, reached at run time from System32 only: Windows "N" editions
// have no Media Foundation, and a DLL of its name in the current folder or on PATH must never be
// loaded in its place. One object per camera; the thread that made it uses it.
#pragma once

#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>

#include "common/error.h"

namespace quorvel {

struct MediaFoundationCalls {
  decltype(&MFStartup) startup = nullptr;
  decltype(&MFShutdown) shutdown = nullptr;
  decltype(&MFCreateAttributes) create_attributes = nullptr;
  decltype(&MFCreateMediaType) create_media_type = nullptr;
  decltype(&MFEnumDeviceSources) enum_device_sources = nullptr;
  decltype(&MFCreateSourceReaderFromMediaSource) create_source_reader = nullptr;
};

class MediaFoundationLibrary {
 public:
  MediaFoundationLibrary() = default;
  MediaFoundationLibrary(const MediaFoundationLibrary&) = delete;
  MediaFoundationLibrary& operator=(const MediaFoundationLibrary&) = delete;
  ~MediaFoundationLibrary();

  // Loads mfplat.dll, mf.dll and mfreadwrite.dll from System32 and finds the calls. Fails with
  // the Camera error "<device>: Media Foundation is not installed (...)" when one is missing.
  Status load(const std::string& device);

  const MediaFoundationCalls& calls() const { return calls_; }

 private:
  HMODULE platform_ = nullptr;  // mfplat.dll
  HMODULE devices_ = nullptr;   // mf.dll
  HMODULE reader_ = nullptr;    // mfreadwrite.dll
  MediaFoundationCalls calls_;
};

}  // namespace quorvel
