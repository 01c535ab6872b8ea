// Process entry of the operator console: readies the standard streams, builds the runtime, runs
// the front end on the main thread and reports the result as the exit status.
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

int main(int argc, char** argv) {
  // Before anything loads a library: only the program's folder and the system's are searched.
  const quorvel::Status library_search = quorvel::restrict_library_search();
  if (quorvel::Status streams = quorvel::prepare_standard_streams(); !streams) {
    return quorvel::report(streams);
  }
  if (!library_search) return quorvel::report(library_search);
  quorvel::hold_network_stack_for_the_process();

  const std::vector<std::string> arguments = quorvel::command_line_arguments(argc, argv);
  // Only the call runs tasks on the workers; every other run is one task on the main thread and
  // starts no thread.
  std::optional<quorvel::Runtime> runtime;
  try {
    runtime.emplace(quorvel::needs_worker_threads(arguments) ? quorvel::processor_count() : 0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    return 1;
  }

  // The services, built once here and handed down: the modules' ones load their module on first use.
  quorvel::StreamStatusSink standard_output(stdout);
  quorvel::ModuleServices services(quorvel::system_file_system(), quorvel::process_environment(),
                                   standard_output);
  const quorvel::Platform platform = services.platform();
  // The completion runs on the main context itself (a future's completion would go through a
  // process-wide executor that starts threads of its own).
  std::optional<quorvel::Status> outcome;
  asio::co_spawn(runtime->main_context(), quorvel::run_front_end(*runtime, platform, arguments),
                 [&outcome](std::exception_ptr failure, quorvel::Status result) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       result = quorvel::fail(quorvel::ErrorKind::Join, error.what());
                     } catch (...) {
                       result = quorvel::fail(quorvel::ErrorKind::Join, "the front end task failed");
                     }
                   }
                   outcome = std::move(result);
                 });
  runtime->main_context().run();
  runtime->shutdown();
  if (!outcome) outcome = quorvel::fail(quorvel::ErrorKind::Join, "the front end task did not finish");
  return quorvel::report(*outcome);
}
