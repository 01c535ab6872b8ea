/*
 * One constant table drives the console: it supplies the usage text, the argument rule, the
 * modules to load and the handler. The first argument is looked up there twice, by
 * needs_worker_threads before the runtime is built and by run_front_end inside it, and both go
 * through role_word so that they agree. A run then passes through banner, lookup, argument check,
 * module load and handler. The first step that fails ends it with a Status, which report turns
 * into an exit code.
 */
#include "main/front_end.h"

#include <array>

#include "common/settings.h"
#include "common/status_output.h"
#include "common/text.h"
#include "inbound_introduction/inbound_introduction.h"
#include "introduction_client/introduction_client.h"
#include "operator_introduction/operator_introduction.h"
#include "platform/environment.h"

namespace quorvel {

namespace {

constexpr std::string_view kProgramName = "quorvel-k7-t6v-e-operator2.exe";

// This and the wrappers below give functions of differing shapes the one RoleHandler signature the
// table stores. Where the wrapped function is not awaited, it runs to its end on the main thread
// without suspending.
asio::awaitable<Status> add_intercom(const RoleInvocation& call) {
  co_return co_await run_add_intercom_role(call.platform);
}
asio::awaitable<Status> scan_intercom_role(const RoleInvocation& call) {
  co_return run_scan_intercom_role(call.platform);
}
asio::awaitable<Status> introduction(const RoleInvocation& call) {
  co_return co_await run_introduction_role(call.platform);
}
asio::awaitable<Status> present(const RoleInvocation& call) {
  co_return run_present_role(call.platform, path_from_utf8(call.path));
}
asio::awaitable<Status> accept(const RoleInvocation& call) {
  co_return run_accept_role(call.platform, path_from_utf8(call.path));
}
asio::awaitable<Status> decline(const RoleInvocation& call) {
  co_return run_decline_role(call.platform, path_from_utf8(call.path));
}
// Two table entries share this handler, so the role word is passed on to tell the runner which one
// was chosen.
asio::awaitable<Status> call_role(const RoleInvocation& call) {
  co_return co_await call.platform.call_runner.run(call.runtime, call.platform, call.role);
}

// Words must be lower case here, because find_role compares them exactly with the lowered
// argument. The array's size is deduced, so a new entry also reaches the usage text and
// role_table.
constexpr std::array kRoles = {
    Role{"add-intercom", ArgumentRule::None, add_intercom, modules(Module::Https, Module::Window),
         false},
    Role{"scan-intercom", ArgumentRule::None, scan_intercom_role,
         modules(Module::Scan, Module::Window), false},
    Role{"introduction", ArgumentRule::None, introduction, modules(Module::Https), false},
    Role{"present", ArgumentRule::OnePath, present, modules(), false},
    Role{"accept", ArgumentRule::OnePath, accept, modules(), false},
    Role{"decline", ArgumentRule::OnePath, decline, modules(), false},
    Role{"offer", ArgumentRule::NotExamined, call_role, modules(Module::Call), true},
    Role{"answer", ArgumentRule::NotExamined, call_role, modules(Module::Call), true},
};

// Only the TURN and STUN values depend on the environment; for TURN it shows just whether a relay
// is configured.
void print_banner(const Platform& platform) {
  StatusSink& status = platform.status;
  status.print("QUORVEL_K7_W2_T6V_E_OPERATOR2=RUNNING");
  status.print("IMPLEMENTATION_STATE=EXPERIMENTAL");
  status.print("REAL_AUDIO_ENDPOINT_USED=FALSE");
  status.print("TURN_CONFIGURED=", turn_relay_configured(platform.environment) ? "TRUE" : "FALSE");
  status.print("STUN_SERVER=", stun_server_setting(platform.environment));
  status.print("");
}

void print_usage() {
  print_error_line("USAGE:");
  for (const Role& role : kRoles) {
    std::string line = "  ";
    line += kProgramName;
    line += ' ';
    line += role.word;
    if (role.arguments == ArgumentRule::OnePath) line += " <INTRODUCTION_JSON>";
    print_error_line(line);
  }
}

// The first argument, lower-cased as the role table compares it; empty when there is none.
std::string role_word(std::span<const std::string> arguments) {
  return lowercase_role_word(arguments.empty() ? "" : arguments.front());
}

// The pointer refers to the static table, so it stays valid for the whole run. An empty word
// matches no entry and gives null, like an unknown one.
const Role* find_role(std::string_view lowered) {
  for (const Role& role : kRoles) {
    if (role.word == lowered) return &role;
  }
  return nullptr;
}

// The argument checks of the role, on the arguments after the role word.
Status check_arguments(const Role& role, std::span<const std::string> rest) {
  switch (role.arguments) {
    case ArgumentRule::None:
      if (!rest.empty()) return message_error("TOO_MANY_ARGUMENTS");
      return {};
    case ArgumentRule::OnePath:
      if (rest.empty()) return message_error("INTRODUCTION_FILE_REQUIRED");
      if (rest.size() > 1) return message_error("TOO_MANY_ARGUMENTS");
      return {};
    case ArgumentRule::NotExamined:
      return {};
  }
  return {};
}

}  // namespace

std::span<const Role> role_table() { return kRoles; }

bool needs_worker_threads(std::span<const std::string> arguments) {
  const Role* role = find_role(role_word(arguments));
  // An unknown or absent role counts as needing no workers, since that run only prints the usage
  // and fails.
  return role != nullptr && role->runs_worker_tasks;
}

asio::awaitable<Status> run_front_end(Runtime& runtime, const Platform& platform,
                                      std::span<const std::string> arguments) {
  print_banner(platform);
  const std::string lowered = role_word(arguments);
  const Role* role = find_role(lowered);
  if (role == nullptr) {
    print_usage();
    co_return message_error("ROLE_REQUIRED");
  }
  // A found role proves there is a first argument, which subspan(1) requires. For "accept a.json"
  // this leaves just "a.json".
  const std::span<const std::string> rest = arguments.subspan(1);
  // Arguments are checked before modules load, so a mistyped command line is reported without
  // loading anything.
  if (Status checked = check_arguments(*role, rest); !checked) co_return checked;
  if (Status loaded = load_modules(role->modules); !loaded) co_return loaded;
  // Taking rest.front() relies on check_arguments having let exactly one argument through for
  // OnePath.
  RoleInvocation invocation{runtime, platform, lowered,
                            role->arguments == ArgumentRule::OnePath ? rest.front() : ""};
  // Awaiting here keeps invocation alive in this frame while the handler uses it by reference.
  co_return co_await role->handler(invocation);
}

int report(const Status& result) {
  if (result) return 0;
  print_error_line("Error: " + render_diagnostic(result.error()));
  return 1;
}

}  // namespace quorvel
