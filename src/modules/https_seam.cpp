// The program's HTTPS client: the https module's, loaded on first use. Linked into the
// executable only, in place of the module's code (tests link that code itself).
#include "modules/module_tables.h"

namespace quorvel {

Result<HttpResponse> post_json(const std::string& url, std::string_view json_body) {
  Result<const HttpsModuleTable*> module = loaded_module<HttpsModuleTable>(Module::Https);
  if (!module) return std::unexpected(std::move(module.error()));
  return (*module)->post_json(url, json_body);
}

}  // namespace quorvel
