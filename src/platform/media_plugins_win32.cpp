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

// GStreamer reads the name with the _1_0 suffix first and the plain name only when that is
// unset: both are given the same value (or both cleared), so neither can override the other.
Status set_both_names(const wchar_t* name, const wchar_t* value) {
  const std::wstring suffixed = std::wstring(name) + L"_1_0";
  if (Status set = set_variable(suffixed.c_str(), value); !set) return set;
  return set_variable(name, value);
}

}  // namespace

// GLib reads the process environment through GetEnvironmentVariableW, so the values set here are
// what GStreamer sees when it is initialised. Every variable through which the user's environment
// could add plugin files, a plugin registry or a plugin scanner program is set or cleared: a
// machine with GStreamer's own SDK installed has such variables set for it.
Status use_program_media_plugins(const Environment& environment) {
  const Result<std::filesystem::path> folder = program_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path plugins = *folder / L"gstreamer-1.0";
  if (Status set = set_both_names(L"GST_PLUGIN_SYSTEM_PATH", plugins.c_str()); !set) return set;
  // No plugin folders of the user's environment beside the program's own.
  if (Status set = set_both_names(L"GST_PLUGIN_PATH", nullptr); !set) return set;
  // Plugins are scanned inside this process: the scanner program GStreamer would otherwise start
  // is named by a variable or looked for outside the program's folder (..\libexec\...).
  if (Status set = set_both_names(L"GST_PLUGIN_SCANNER", nullptr); !set) return set;
  if (Status set = set_variable(L"GST_REGISTRY_FORK", L"no"); !set) return set;
  // A registry that is never brought up to date would name plugin files found in other folders.
  if (Status set = set_variable(L"GST_REGISTRY_UPDATE", nullptr); !set) return set;
  // The registry is a cache of what the plugins hold; without a data root GStreamer keeps its own
  // default place.
  const Result<std::filesystem::path> root = local_data_root(environment);
  const std::filesystem::path registry =
      root ? *root / L"gstreamer-1.0-registry.bin" : std::filesystem::path();
  return set_both_names(L"GST_REGISTRY", root ? registry.c_str() : nullptr);
}

}  // namespace quorvel
