// An in-memory file system with the semantics of the real one (create-new fails on an existing
// file, files need an existing parent folder) and injectable failures, in the manner of a
// fault-injection environment. Records every call so tests can check what was touched.
// One thread at a time.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace quorvel::testing {

enum class FileOperation { ReadFile, CreateDirectories, WriteNewFile, ReplaceFile };

class FakeFileSystem final : public FileSystem {
 public:
  struct Call {
    FileOperation operation;
    std::filesystem::path path;
  };

  // Every later call of `operation` on a path whose text contains `path_part` (any path when
  // empty) fails with `code`. With `after_create`, the write fails after the file was opened, as
  // on a full disk: a replaced file is left truncated, a new file is removed again.
  void inject_failure(FileOperation operation, std::error_code code, std::string path_part = "",
                      bool after_create = false);
  void clear_failures() { failures_.clear(); }

  // Seeds the file system; parent folders are created as needed.
  void add_file(const std::filesystem::path& path, std::string content);
  void add_directory(const std::filesystem::path& path);

  std::optional<std::string> file(const std::filesystem::path& path) const;
  bool is_directory(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const;
  const std::map<std::filesystem::path, std::string>& files() const { return files_; }
  const std::set<std::filesystem::path>& directories() const { return directories_; }
  const std::vector<Call>& calls() const { return calls_; }
  // Calls that create or change something (folders, files).
  std::size_t write_calls() const;

  Result<std::string> read_file(const std::filesystem::path& path) override;
  Status create_directories(const std::filesystem::path& path) override;
  Status write_new_file(const std::filesystem::path& path, std::string_view bytes) override;
  Status replace_file(const std::filesystem::path& path, std::string_view bytes) override;

 private:
  struct Failure {
    FileOperation operation;
    std::error_code code;
    std::string path_part;
    bool after_create;
  };

  const Failure* injected(FileOperation operation, const std::filesystem::path& path) const;
  bool parent_exists(const std::filesystem::path& path) const;
  // The body of write_new_file and replace_file, told apart by `operation`.
  Status store_file(FileOperation operation, const std::filesystem::path& path,
                    std::string_view bytes);

  std::map<std::filesystem::path, std::string> files_;
  std::set<std::filesystem::path> directories_;
  std::vector<Failure> failures_;
  std::vector<Call> calls_;
};

}  // namespace quorvel::testing
