#include "main/console_main.h"

#include <asio/co_spawn.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/status_output.h"
#include "main/front_end.h"
#include "modules/module_services.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace quorvel {

int console_main(int argc, char** argv) {
  // Before anything loads a library: only the program's folder and the system's are searched.
  const Status library_search = restrict_library_search();
  if (Status streams = prepare_standard_streams(); !streams) {
    return report(streams);
  }
  if (!library_search) return report(library_search);
  hold_network_stack_for_the_process();

  const std::vector<std::string> arguments = command_line_arguments(argc, argv);
  // Only the call runs tasks on the workers; every other run is one task on the main thread and
  // starts no thread.
  std::optional<Runtime> runtime;
  try {
    runtime.emplace(needs_worker_threads(arguments) ? processor_count() : 0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    return 1;
  }

  // The services, built once here and handed down: the modules' ones load their module on first use.
  StreamStatusSink standard_output(stdout);
  ModuleServices services(system_file_system(), process_environment(), standard_output);
  const Platform platform = services.platform();
  // The completion runs on the main context itself (a future's completion would go through a
  // process-wide executor that starts threads of its own).
  std::optional<Status> outcome;
  asio::co_spawn(runtime->main_context(), run_front_end(*runtime, platform, arguments),
                 [&outcome](std::exception_ptr failure, Status result) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       result = fail(ErrorKind::Join, error.what());
                     } catch (...) {
                       result = fail(ErrorKind::Join, "the front end task failed");
                     }
                   }
                   outcome = std::move(result);
                 });
  runtime->main_context().run();
  runtime->shutdown();
  if (!outcome) outcome = fail(ErrorKind::Join, "the front end task did not finish");
  return report(*outcome);
}

}  // namespace quorvel
