// The console's front end: banner, role table, argument checks, the handler call, and the final
// report that turns a handler's result into the exit status. Runs as one task on the main thread.
#pragma once

#include <asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/runtime.h"
#include "platform/module_loader.h"
#include "platform/platform.h"

namespace quorvel {

// What a role takes after the role word.
enum class ArgumentRule {
  None,         // any further argument is "TOO_MANY_ARGUMENTS"
  OnePath,      // exactly one: the introduction file path
  NotExamined,  // further arguments are ignored
};

struct RoleInvocation {
  Runtime& runtime;
  const Platform& platform;
  std::string role;        // the lower-cased role word
  std::string path;        // the path argument, for OnePath roles
};

using RoleHandler = asio::awaitable<Status> (*)(const RoleInvocation&);

struct Role {
  std::string_view word;
  ArgumentRule arguments;
  RoleHandler handler;
  ModuleSet modules;  // loaded before the handler runs, so a missing one fails before any work
  bool runs_worker_tasks;  // puts tasks on the runtime's worker threads (only the call does)
};

// The role table, in the order of the usage text.
std::span<const Role> role_table();

// Whether the run these command-line arguments select puts tasks on the runtime's worker threads.
// Read before the runtime is built, so that the other runs start no threads at all.
bool needs_worker_threads(std::span<const std::string> arguments);

// Prints the banner, selects and checks the role, and runs its handler.
asio::awaitable<Status> run_front_end(Runtime& runtime, const Platform& platform,
                                      std::span<const std::string> arguments);

// The final report: nothing and 0 on success, "Error: " and the diagnostic rendering on standard
// error and 1 on failure.
int report(const Status& result);

}  // namespace quorvel
