/*
 * Picks each endpoint from its built-in value or, in a development build, its environment
 * override, and tells whether a TURN relay is set.
 */
#include "common/settings.h"

#include "build_settings.h"

namespace quorvel {

namespace {

std::string setting(const Environment& environment, const char* override_name,
                    std::string_view built_in) {
  if constexpr (build_settings::kDevelopmentBuild) {
    // A variable set to the empty string counts as unset, so the built-in value is used.
    if (std::optional<std::string> value = environment.get(override_name); value && !value->empty()) {
      return *value;
    }
  }
  return std::string(built_in);
}

}  // namespace

std::string stun_server_setting(const Environment& environment) {
  return setting(environment, "QUORVEL_STUN_SERVER", build_settings::kStunServer);
}

bool turn_relay_configured(const Environment& environment) {
  return !environment.get("QUORVEL_TURN_SERVER").value_or("").empty();
}

std::string introduction_service_url(const Environment& environment) {
  return setting(environment, "QUORVEL_INTRODUCTION_SERVICE_URL",
                 build_settings::kIntroductionServiceUrl);
}

}  // namespace quorvel
