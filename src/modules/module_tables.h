// The entry tables of the console's modules (see platform/module_loader.h): one plain struct per
// module, exported by the module under an extern "C" name and filled with the makers of the
// services it implements (interfaces of src/platform). The core reaches them only through these
// tables (modules/module_services.h), so no function exists both in the core and in a module. The
// program and its modules are always built together by one compiler, so the entries use the
// console's own C++ types. Each table starts with kModuleInterfaceVersion; raise it whenever a
// table changes.
#pragma once

#include <memory>

#include "platform/call_runner.h"
#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/module_loader.h"
#include "platform/qr_scanner.h"
#include "platform/user_interface.h"

namespace quorvel {

// quorvel-window: the window and the consent box.
struct WindowModuleTable {
  unsigned interface_version;
  std::unique_ptr<UserInterface> (*make_user_interface)();
};

// quorvel-https: the HTTPS client.
struct HttpsModuleTable {
  unsigned interface_version;
  std::unique_ptr<HttpClient> (*make_http_client)();
};

// quorvel-scan: the cameras (with their frames' decoding to grey) and the QR scanner.
struct ScanModuleTable {
  unsigned interface_version;
  std::unique_ptr<CameraProvider> (*make_cameras)(const Environment& environment);
  std::unique_ptr<QrScanner> (*make_qr_scanner)();
};

// quorvel-call: the whole call role with its media stack.
struct CallModuleTable {
  unsigned interface_version;
  std::unique_ptr<CallRunner> (*make_call_runner)();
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
