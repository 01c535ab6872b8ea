/*
 * Puts off loading a module until one of its services is first called. A call gets the real object
 * through made_once, which loads the module's table and runs its factory, and then forwards its
 * arguments. The object stays in the wrapper's real_ member, so later calls reuse it. A failed
 * load is returned as the call's own error, except in ask_yes_no, whose int cannot carry one.
 */
#include "modules/module_services.h"

#include "modules/module_tables.h"

namespace quorvel {

namespace {

// The service `made` holds, made on first use by `make` from the module's loaded table.
template <typename Table, typename Service, typename Make>
Result<Service*> made_once(std::unique_ptr<Service>& made, Module module, Make make) {
  // A failed load leaves `made` empty, so the next call tries again. Nothing here locks, so first
  // calls on one wrapper must not overlap.
  if (!made) {
    Result<const Table*> table = loaded_module<Table>(module);
    if (!table) return std::unexpected(std::move(table.error()));
    made = make(**table);
  }
  // The caller gets a plain pointer; ownership stays with the wrapper's unique_ptr.
  return made.get();
}

}  // namespace

// Shared by both window methods, so they use the same user interface object.
Result<UserInterface*> ModuleUserInterface::real() {
  return made_once<WindowModuleTable>(real_, Module::Window, [](const WindowModuleTable& table) {
    return table.make_user_interface();
  });
}

Status ModuleUserInterface::show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                                               std::string_view title,
                                               const std::function<void()>& on_open) {
  Result<UserInterface*> user_interface = real();
  if (!user_interface) return std::unexpected(std::move(user_interface.error()));
  return (*user_interface)->show_bitmap_window(bitmap_path, side, title, on_open);
}

// Roles that ask load the module before they start, so a box that cannot be shown because the
// module is missing is only possible for callers that skipped that.
int ModuleUserInterface::ask_yes_no(std::string_view caption, std::string_view text) {
  Result<UserInterface*> user_interface = real();
  // The load error is dropped here and the caller sees only 0.
  if (!user_interface) return 0;
  return (*user_interface)->ask_yes_no(caption, text);
}

Result<HttpResponse> ModuleHttpClient::post_json(const std::string& url,
                                                 std::string_view json_body) {
  Result<HttpClient*> client = made_once<HttpsModuleTable>(
      real_, Module::Https, [](const HttpsModuleTable& table) { return table.make_http_client(); });
  if (!client) return std::unexpected(std::move(client.error()));
  return (*client)->post_json(url, json_body);
}

Result<std::unique_ptr<Camera>> ModuleCameras::open(int index) {
  Result<CameraProvider*> cameras = made_once<ScanModuleTable>(
      real_, Module::Scan,
      [this](const ScanModuleTable& table) { return table.make_cameras(environment_); });
  if (!cameras) return std::unexpected(std::move(cameras.error()));
  return (*cameras)->open(index);
}

Result<std::string> ModuleQrScanner::capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                                        const ScanTiming& timing) {
  // Cameras and scanner come from the same module, but each wrapper makes and keeps its own
  // object.
  Result<QrScanner*> scanner = made_once<ScanModuleTable>(
      real_, Module::Scan, [](const ScanModuleTable& table) { return table.make_qr_scanner(); });
  if (!scanner) return std::unexpected(std::move(scanner.error()));
  return (*scanner)->capture_qr_payload(cameras, status, timing);
}

asio::awaitable<Status> ModuleCallRunner::run(Runtime& runtime, const Platform& platform,
                                              std::string role) {
  // Runs when the returned awaitable is awaited, not when run is called, so a load failure also
  // appears only then.
  Result<CallRunner*> runner = made_once<CallModuleTable>(
      real_, Module::Call, [](const CallModuleTable& table) { return table.make_call_runner(); });
  if (!runner) co_return std::unexpected(std::move(runner.error()));
  // The runner belongs to this wrapper, which must therefore outlive the awaited call, as must
  // runtime and platform, held by reference.
  co_return co_await (*runner)->run(runtime, platform, std::move(role));
}

}  // namespace quorvel
