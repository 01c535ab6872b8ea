#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace quorvel {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const PosixEnvironment environment;
  return environment;
}

}  // namespace quorvel
