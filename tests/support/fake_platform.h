// All platform services as fakes, owned together; `platform()` hands them to the code under test.
// The QR scanner is the real capture loop, reading the fake cameras.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "support/fake_camera.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"
#include "support/fake_http_client.h"
#include "support/fake_user_interface.h"
#include "support/recording_status_sink.h"

namespace quorvel::testing {

// Stands in for the call where a test runs no call.
class NoCallRunner final : public CallRunner {
 public:
  asio::awaitable<Status> run(Runtime&, const Platform&, std::string) override {
    co_return message_error("NO_CALL_IN_THIS_TEST");
  }
};

struct FakePlatform {
  FakeFileSystem files;
  FakeEnvironment environment;
  FakeUserInterface user_interface;
  FakeCameraProvider cameras;
  FakeHttpClient http;
  std::unique_ptr<QrScanner> qr_scanner = make_qr_scanner();
  NoCallRunner call_runner;
  RecordingStatusSink status;

  Platform platform() {
    return Platform{files, environment, user_interface, cameras,
                    http,  *qr_scanner, call_runner,    status};
  }
};

}  // namespace quorvel::testing
