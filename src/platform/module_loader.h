// The console's optional modules: each heavy subsystem (window and message box, HTTPS client,
// camera scan, call) is a shared library beside the program, loaded the first time a role needs
// it, so a role links and maps only the libraries it uses. A module exports one table of entry
// points (src/modules/module_tables.h). Modules are opened from the program's own folder by
// full path, once per process, and stay loaded until it ends. Any thread.
#pragma once

#include <string_view>

#include "common/error.h"

namespace quorvel {

enum class Module : unsigned { Window = 1, Https = 2, Scan = 4, Call = 8 };

// A set of modules, e.g. modules(Module::Https, Module::Window); modules() is the empty set.
using ModuleSet = unsigned;
template <typename... Modules>
constexpr ModuleSet modules(Modules... members) {
  return (ModuleSet{0} | ... | static_cast<ModuleSet>(members));
}

// Tables carry this number first; a module built for another layout of the tables is refused.
inline constexpr unsigned kModuleInterfaceVersion = 2;

// The module's file name on this platform, e.g. "quorvel-window.so".
std::string module_file_name(Module module);

// The module's entry table, loading its file on the first call. A file that cannot be opened, or
// lacks the table, or carries another interface version, is a Platform error naming the file and
// the loader's reason; the next call tries again.
Result<const void*> module_table(Module module);

// Loads every module of the set, in a fixed order; the first failure is returned.
Status load_modules(ModuleSet modules);

}  // namespace quorvel
