/*
 * Wraps dlopen and dlsym, turning their failures into Platform errors with dlerror's text, and
 * finds the program's folder through the /proc/self/exe link.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace quorvel {

namespace {

std::string loader_reason() {
  // dlerror clears its text once it has handed it out, so it is called once per failure and the
  // result kept.
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

Status restrict_library_search() { return {}; }

Result<std::filesystem::path> program_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return io_error(error, "/proc/self/exe");
  return program.parent_path();
}

Result<DynamicLibrary> open_dynamic_library(const std::filesystem::path& path) {
  // A path with a slash is opened as it is: the loader searches no folder for it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(ErrorKind::Platform, loader_reason());
  return DynamicLibrary{handle};
}

Result<const void*> find_dynamic_symbol(DynamicLibrary library, const std::string& name) {
  // Drops text left by an earlier failure, so a reason reported below belongs to this lookup.
  dlerror();
  const void* address = dlsym(library.handle, name.c_str());
  if (address == nullptr) return fail(ErrorKind::Platform, loader_reason());
  return address;
}

}  // namespace quorvel
