/*
 * Turns a module identifier into the entry table exported by its shared library. A request takes
 * the process-wide lock, finds the module's slot and, if that is empty, opens the file beside the
 * program, looks up the table symbol and checks the interface version before the pointer is kept.
 * Loading a set goes through the same path for each member.
 */
#include "platform/module_loader.h"

#include <array>
#include <mutex>

#include "build_settings.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"

namespace quorvel {

namespace {

struct ModuleFile {
  Module module;
  std::string_view name;          // the file's name without its suffix
  std::string_view table_symbol;  // the exported table
};

// The order here is both the order in which a set is loaded and the slot numbering of the cached
// tables.
constexpr std::array kModuleFiles = {
    ModuleFile{Module::Window, "quorvel-window", "quorvel_window_module"},
    ModuleFile{Module::Https, "quorvel-https", "quorvel_https_module"},
    ModuleFile{Module::Scan, "quorvel-scan", "quorvel_scan_module"},
    ModuleFile{Module::Call, "quorvel-call", "quorvel_call_module"},
};

const ModuleFile& file_of(Module module) {
  for (const ModuleFile& file : kModuleFiles) {
    if (file.module == module) return file;
  }
  return kModuleFiles.front();  // unreachable: every enumerator has a file
}

std::unexpected<Error> load_error(const std::filesystem::path& path, std::string_view reason) {
  return fail(ErrorKind::Platform,
              "cannot load module " + path_to_utf8(path) + ": " + std::string(reason));
}

Result<const void*> open_module(const ModuleFile& file) {
  Result<std::filesystem::path> folder = program_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path path = *folder / module_file_name(file.module);
  Result<DynamicLibrary> library = open_dynamic_library(path);
  if (!library) return load_error(path, library.error().message);
  Result<const void*> table = find_dynamic_symbol(*library, std::string(file.table_symbol));
  if (!table) return load_error(path, table.error().message);
  // Every table starts with the interface version it was built for.
  const unsigned version = *static_cast<const unsigned*>(*table);
  if (version != kModuleInterfaceVersion) {
    return load_error(path, "built for module interface " + std::to_string(version) +
                                ", this program needs " + std::to_string(kModuleInterfaceVersion));
  }
  return table;
}

// The tables loaded so far, one slot per module, shared by the whole process.
struct LoadedModules {
  std::mutex mutex;
  std::array<const void*, kModuleFiles.size()> tables{};
};

LoadedModules& loaded_modules() {
  static LoadedModules loaded;
  return loaded;
}

}  // namespace

std::string module_file_name(Module module) {
  return std::string(file_of(module).name) + std::string(build_settings::kModuleSuffix);
}

Result<const void*> module_table(Module module) {
  LoadedModules& loaded = loaded_modules();
  // Held while the file is opened too, so two threads asking for the same module cannot both load
  // it; requests for other modules wait meanwhile.
  const std::lock_guard lock(loaded.mutex);
  // The entry's distance from the start of the array: Module::Scan has the value 4 but is the
  // third entry, so its slot is 2.
  const std::size_t slot = static_cast<std::size_t>(&file_of(module) - kModuleFiles.data());
  if (loaded.tables[slot] == nullptr) {
    Result<const void*> table = open_module(kModuleFiles[slot]);
    // The slot stays null on failure, which is what lets a later call try again.
    if (!table) return table;
    loaded.tables[slot] = *table;
  }
  return loaded.tables[slot];
}

Status load_modules(ModuleSet modules) {
  for (const ModuleFile& file : kModuleFiles) {
    // Module values are single bits: a set of Https and Call is 2 | 8 = 10, so Window (1) and Scan
    // (4) are skipped.
    if ((modules & static_cast<ModuleSet>(file.module)) == 0) continue;
    if (Result<const void*> table = module_table(file.module); !table) {
      // Modules loaded before the failure keep their cached tables.
      return std::unexpected(std::move(table.error()));
    }
  }
  return {};
}

}  // namespace quorvel
