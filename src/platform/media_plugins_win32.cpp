#include <windows.h>

#include <filesystem>

#include "platform/dynamic_library.h"
#include "platform/media_plugins.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

Status set_variable(const wchar_t* name, const wchar_t* value) {
  if (SetEnvironmentVariableW(name, value)) return {};
  return win32::platform_error_from_code(GetLastError(), "SetEnvironmentVariableW");
}

}  // namespace

// GLib reads the process environment through GetEnvironmentVariableW, so the values set here are
// what GStreamer sees when it is initialised.
Status use_program_media_plugins(const Environment& environment) {
  const Result<std::filesystem::path> folder = program_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path plugins = *folder / L"gstreamer-1.0";
  if (Status set = set_variable(L"GST_PLUGIN_SYSTEM_PATH", plugins.c_str()); !set) return set;
  // No plugin folders of the user's environment beside the program's own.
  if (Status set = set_variable(L"GST_PLUGIN_PATH", nullptr); !set) return set;
  // The registry is a cache of what the plugins hold; without a data root GStreamer keeps its own
  // default place.
  if (const Result<std::filesystem::path> root = local_data_root(environment)) {
    const std::filesystem::path registry = *root / L"gstreamer-1.0-registry.bin";
    if (Status set = set_variable(L"GST_REGISTRY", registry.c_str()); !set) return set;
  }
  return {};
}

}  // namespace quorvel
