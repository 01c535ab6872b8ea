// The process environment and what the console derives from it: the local data root (the folder
// Quorvel under LOCALAPPDATA) and the local seat identifier. An interface so tests can give each
// run its own environment; implementations are safe to read from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as UTF-8, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

// LOCALAPPDATA joined with "Quorvel"; "LOCALAPPDATA_NOT_AVAILABLE" when the variable is not set.
Result<std::filesystem::path> local_data_root(const Environment& environment);

// The operator's own seat identifier, provisioned in QUORVEL_SEAT_ID; unset or blank is
// "LOCAL_SEAT_ID_NOT_AVAILABLE".
Result<std::string> local_seat_id(const Environment& environment);

// A path from UTF-8 text, and a path's UTF-8 display form, on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quorvel
