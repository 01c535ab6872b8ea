/*
 * Answers the file system interface from a map of files and a set of folders, both keyed by
 * normalised paths. An interface call is recorded first, then compared with the injected failures,
 * and only then checked against the stored state, so an injected error hides a natural one unless
 * it is marked after_create. Seeding and query methods bypass both the record and the failures.
 * Errors and recorded calls carry the path as the caller wrote it.
 */
#include "support/fake_file_system.h"

#include "platform/environment.h"

namespace quorvel::testing {

namespace {

// Gives different spellings of a path one key: "/a/./b/../c" becomes "/a/c". The root has no file
// name either, so it is returned before the trailing-slash step.
std::filesystem::path normal(const std::filesystem::path& path) {
  std::filesystem::path out = path.lexically_normal();
  if (out.has_filename() || out == out.root_path()) return out;
  return out.parent_path();  // "a/b/" -> "a/b"
}

std::unexpected<Error> os_error(std::errc code, const std::filesystem::path& path) {
  return io_error(std::make_error_code(code), path_to_utf8(path));
}

}  // namespace

void FakeFileSystem::inject_failure(FileOperation operation, std::error_code code,
                                    std::string path_part, bool after_create) {
  failures_.push_back(Failure{operation, code, std::move(path_part), after_create});
}

// Overwrites existing content without complaint, unlike write_new_file.
void FakeFileSystem::add_file(const std::filesystem::path& path, std::string content) {
  const std::filesystem::path p = normal(path);
  if (p.has_parent_path()) add_directory(p.parent_path());
  files_[p] = std::move(content);
}

void FakeFileSystem::add_directory(const std::filesystem::path& path) {
  // For "/a/b" this inserts "/a/b", "/a" and "/". The break is needed because the parent of the
  // root is the root itself; a relative path ends at the empty path instead.
  for (std::filesystem::path p = normal(path); !p.empty(); p = p.parent_path()) {
    directories_.insert(p);
    if (p == p.root_path()) break;
  }
}

std::optional<std::string> FakeFileSystem::file(const std::filesystem::path& path) const {
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool FakeFileSystem::is_directory(const std::filesystem::path& path) const {
  const std::filesystem::path p = normal(path);
  // The root counts as a folder without being added. So does an empty path, whose root path is
  // empty too.
  return p == p.root_path() || directories_.contains(p);
}

bool FakeFileSystem::exists(const std::filesystem::path& path) const {
  return is_directory(path) || files_.contains(normal(path));
}

// Counts attempts, including those that failed, since calls are recorded before anything can go
// wrong.
std::size_t FakeFileSystem::write_calls() const {
  std::size_t count = 0;
  for (const Call& call : calls_) count += call.operation != FileOperation::ReadFile;
  return count;
}

// The first match in order of injection wins. The search runs on the path as passed, not
// normalised. The pointer refers into failures_, so it is valid only until that list changes.
const FakeFileSystem::Failure* FakeFileSystem::injected(FileOperation operation,
                                                        const std::filesystem::path& path) const {
  const std::string text = path_to_utf8(path);
  for (const Failure& failure : failures_) {
    if (failure.operation == operation &&
        (failure.path_part.empty() || text.find(failure.path_part) != std::string::npos)) {
      return &failure;
    }
  }
  return nullptr;
}

bool FakeFileSystem::parent_exists(const std::filesystem::path& path) const {
  const std::filesystem::path parent = normal(path).parent_path();
  return parent.empty() || is_directory(parent);
}

Result<std::string> FakeFileSystem::read_file(const std::filesystem::path& path) {
  calls_.push_back({FileOperation::ReadFile, path});
  if (const Failure* failure = injected(FileOperation::ReadFile, path)) {
    return io_error(failure->code, path_to_utf8(path));
  }
  if (is_directory(path)) return os_error(std::errc::is_a_directory, path);
  const auto found = files_.find(normal(path));
  if (found == files_.end()) return os_error(std::errc::no_such_file_or_directory, path);
  return found->second;
}

Status FakeFileSystem::create_directories(const std::filesystem::path& path) {
  calls_.push_back({FileOperation::CreateDirectories, path});
  if (const Failure* failure = injected(FileOperation::CreateDirectories, path)) {
    return io_error(failure->code, path_to_utf8(path));
  }
  // The whole chain is checked before anything is added, so a refused call leaves no folders
  // behind. With a file at "/a/b", creating "/a/b/c" stops at "/a/b" with file_exists, and the
  // error names the requested path.
  for (std::filesystem::path p = normal(path); !p.empty(); p = p.parent_path()) {
    if (files_.contains(p)) return os_error(std::errc::file_exists, path);
    if (p == p.root_path()) break;
  }
  add_directory(path);
  return {};
}

Status FakeFileSystem::write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  return store_file(FileOperation::WriteNewFile, path, bytes);
}

Status FakeFileSystem::replace_file(const std::filesystem::path& path, std::string_view bytes) {
  return store_file(FileOperation::ReplaceFile, path, bytes);
}

// A new file may not land on anything that exists; a replacement only not on a folder.
Status FakeFileSystem::store_file(FileOperation operation, const std::filesystem::path& path,
                                  std::string_view bytes) {
  calls_.push_back({operation, path});
  const Failure* failure = injected(operation, path);
  // An after_create failure is held back here, because a real file must first be opened. If the
  // target already exists, a new write therefore reports file_exists and not the injected code.
  if (failure != nullptr && !failure->after_create) return io_error(failure->code, path_to_utf8(path));
  if (operation == FileOperation::WriteNewFile && exists(path)) {
    return os_error(std::errc::file_exists, path);
  }
  // Reached with a folder only for a replacement; a new file was already refused by the check
  // above.
  if (is_directory(path)) return os_error(std::errc::is_a_directory, path);
  if (!parent_exists(path)) return os_error(std::errc::no_such_file_or_directory, path);
  if (failure != nullptr) {
    // A replacement is left truncated; a new file that could not be completed is removed again.
    if (operation == FileOperation::ReplaceFile) files_[normal(path)] = "";
    return io_error(failure->code, path_to_utf8(path));
  }
  files_[normal(path)] = std::string(bytes);
  return {};
}

}  // namespace quorvel::testing
