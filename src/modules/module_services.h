// The services that live in the modules, as the program reaches them: one proxy per service
// that loads its module on first use, asks the module's entry table once for the real
// implementation and forwards to it. Built once where the run starts (console_main) and handed
// down to the roles in the Platform. Used by the program's run only, never by a module; tests
// hand the roles the real implementations or fakes instead.
#pragma once

#include <memory>

#include "common/status_output.h"
#include "platform/call_runner.h"
#include "platform/camera.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "platform/qr_scanner.h"
#include "platform/user_interface.h"

namespace quorvel {

class ModuleUserInterface final : public UserInterface {
 public:
  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title, const std::function<void()>& on_open) override;
  int ask_yes_no(std::string_view caption, std::string_view text) override;

 private:
  Result<UserInterface*> real();
  std::unique_ptr<UserInterface> real_;
};

class ModuleHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> post_json(const std::string& url, std::string_view json_body) override;

 private:
  std::unique_ptr<HttpClient> real_;
};

class ModuleCameras final : public CameraProvider {
 public:
  explicit ModuleCameras(const Environment& environment) : environment_(environment) {}
  Result<std::unique_ptr<Camera>> open(int index) override;

 private:
  const Environment& environment_;
  std::unique_ptr<CameraProvider> real_;
};

class ModuleQrScanner final : public QrScanner {
 public:
  Result<std::string> capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                         const ScanTiming& timing) override;

 private:
  std::unique_ptr<QrScanner> real_;
};

class ModuleCallRunner final : public CallRunner {
 public:
  asio::awaitable<Status> run(Runtime& runtime, const Platform& platform,
                              std::string role) override;

 private:
  std::unique_ptr<CallRunner> real_;
};

// All of them, with the process's environment, file system and standard output: the program's
// Platform. The environment and file system outlive this object.
class ModuleServices {
 public:
  ModuleServices(FileSystem& files, const Environment& environment, StatusSink& status)
      : files_(files), environment_(environment), status_(status), cameras_(environment) {}
  ModuleServices(const ModuleServices&) = delete;
  ModuleServices& operator=(const ModuleServices&) = delete;

  Platform platform() {
    return Platform{files_, environment_, user_interface_, cameras_,
                    http_,  qr_scanner_,  call_runner_,    status_};
  }

 private:
  FileSystem& files_;
  const Environment& environment_;
  StatusSink& status_;
  ModuleUserInterface user_interface_;
  ModuleHttpClient http_;
  ModuleCameras cameras_;
  ModuleQrScanner qr_scanner_;
  ModuleCallRunner call_runner_;
};

}  // namespace quorvel
