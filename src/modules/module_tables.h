// The entry tables of the console's modules (see platform/module_loader.h): one plain struct per
// module, exported by the module under an extern "C" name and filled with its entry points. The
// program and its modules are always built together by one compiler, so the entries use the
// console's own C++ types. Each table starts with kModuleInterfaceVersion; raise it whenever a
// table changes.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/runtime.h"
#include "introduction_client/https_client.h"
#include "operator_introduction/camera_scan.h"
#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/module_loader.h"
#include "platform/platform.h"
#include "platform/user_interface.h"

namespace quorvel {

// quorvel-window: the window and the consent box.
struct WindowModuleTable {
  unsigned interface_version;
  UserInterface& (*user_interface)();
};

// quorvel-https: the HTTPS client.
struct HttpsModuleTable {
  unsigned interface_version;
  Result<HttpResponse> (*post_json)(const std::string& url, std::string_view json_body);
};

// quorvel-scan: the cameras, their frames' decoding to grey and the QR decoder.
struct ScanModuleTable {
  unsigned interface_version;
  CameraProvider& (*cameras)(const Environment& environment);
  Result<std::string> (*capture_qr_payload)(CameraProvider& cameras, const ScanTiming& timing);
};

// quorvel-call: the whole call role with its media stack.
struct CallModuleTable {
  unsigned interface_version;
  asio::awaitable<Status> (*run_call_role)(Runtime& runtime, const Platform& platform,
                                           std::string role);
};

// The typed table of a loaded module (see module_table).
template <typename Table>
Result<const Table*> loaded_module(Module module) {
  Result<const void*> table = module_table(module);
  if (!table) return std::unexpected(std::move(table.error()));
  return static_cast<const Table*>(*table);
}

}  // namespace quorvel

// The exported tables, one per module file.
extern "C" {
extern const quorvel::WindowModuleTable quorvel_window_module;
extern const quorvel::HttpsModuleTable quorvel_https_module;
extern const quorvel::ScanModuleTable quorvel_scan_module;
extern const quorvel::CallModuleTable quorvel_call_module;
}
