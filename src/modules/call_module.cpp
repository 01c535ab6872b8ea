// The entry table of the module quorvel-call: the call role of src/call behind the CallRunner
// interface.
#include "call/call_session.h"
#include "modules/module_tables.h"
#include "platform/media_plugins.h"

namespace quorvel {
namespace {

class CallRoleRunner final : public CallRunner {
 public:
  asio::awaitable<Status> run(Runtime& runtime, const Platform& platform,
                              std::string role) override {
    // The media framework's plugins are settled before the call first initialises it.
    if (Status plugins = use_program_media_plugins(platform.environment); !plugins) co_return plugins;
    co_return co_await run_call_role(runtime, platform, std::move(role));
  }
};

std::unique_ptr<CallRunner> make_call_role_runner() { return std::make_unique<CallRoleRunner>(); }

}  // namespace
}  // namespace quorvel

extern "C" const quorvel::CallModuleTable quorvel_call_module{quorvel::kModuleInterfaceVersion,
                                                              &quorvel::make_call_role_runner};
