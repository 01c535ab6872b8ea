// The program's call role: the call module's, loaded on first use. Linked into the executable
// only, in place of the module's code (tests link that code itself).
#include "call/call_session.h"
#include "modules/module_tables.h"

namespace quorvel {

asio::awaitable<Status> run_call_role(Runtime& runtime, const Platform& platform,
                                      std::string role) {
  Result<const CallModuleTable*> module = loaded_module<CallModuleTable>(Module::Call);
  if (!module) co_return std::unexpected(std::move(module.error()));
  co_return co_await (*module)->run_call_role(runtime, platform, std::move(role));
}

}  // namespace quorvel
