// The platform services a role handler works with, gathered so that tests can hand a handler
// fakes of any of them. The program builds them once where it starts (src/main/console_main.cpp,
// with the modules' services from src/modules/module_services.h) and hands them down; the
// referenced services outlive every handler call.
#pragma once

#include "common/status_output.h"
#include "platform/call_runner.h"
#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/qr_scanner.h"
#include "platform/user_interface.h"

namespace quorvel {

struct Platform {
  FileSystem& files;
  const Environment& environment;
  UserInterface& user_interface;
  CameraProvider& cameras;
  HttpClient& http;
  QrScanner& qr_scanner;
  CallRunner& call_runner;
  StatusSink& status;  // the run's status lines and prompts
};

// A store folder under the local data root (e.g. "Contacts"), created with every missing parent:
// "LOCALAPPDATA_NOT_AVAILABLE" when the root is unknown, the Io error when creation fails.
Result<std::filesystem::path> make_store_folder(const Platform& platform,
                                                const std::filesystem::path& relative);

}  // namespace quorvel
