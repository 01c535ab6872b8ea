// Process entry of the operator console: builds the runtime, runs the front end on the main
// thread and reports the result as the exit status.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "main/front_end.h"

int main(int argc, char** argv) {
  std::optional<quorvel::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    return 1;
  }

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const quorvel::Platform platform = quorvel::system_platform();
  std::future<quorvel::Status> outcome = asio::co_spawn(
      runtime->main_context(), quorvel::run_front_end(*runtime, platform, arguments),
      asio::use_future);
  runtime->main_context().run();
  quorvel::Status result = [&]() -> quorvel::Status {
    try {
      return outcome.get();
    } catch (const std::exception& error) {
      return quorvel::fail(quorvel::ErrorKind::Join, error.what());
    }
  }();
  runtime->shutdown();
  return quorvel::report(result);
}
