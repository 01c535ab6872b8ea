/*
 * Joins a relative folder to the local data root and creates it through the platform's file
 * system, so a path is returned only after creation reported success.
 */
#include "platform/platform.h"

namespace quorvel {

Result<std::filesystem::path> make_store_folder(const Platform& platform,
                                                const std::filesystem::path& relative) {
  Result<std::filesystem::path> root = local_data_root(platform.environment);
  if (!root) return root;
  std::filesystem::path store = *root / relative;
  if (Status created = platform.files.create_directories(store); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return store;
}

}  // namespace quorvel
