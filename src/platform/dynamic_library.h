// The operating system's loader of shared libraries, as the module loader uses it: the folder of
// the running program, and opening a library by its full path. Implementations:
// dynamic_library_posix.cpp (dlopen) and dynamic_library_win32.cpp (LoadLibraryExW). Errors are
// Platform errors carrying the loader's own text. Any thread, but restrict_library_search first,
// before any other thread exists.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace quorvel {

// Keeps the current folder and the PATH out of the search for every library the process loads
// from now on, its modules' dependencies and the libraries those load included: only the
// program's own folder and the system's are searched. The first thing the program does, before
// anything loads a library. Nothing to do on Linux, whose loader never searches the current
// folder.
Status restrict_library_search();

// The folder holding the running program's file, found from the process itself (never from the
// current folder or a search path).
Result<std::filesystem::path> program_folder();

// An opened library; never closed, so code and static objects of a loaded module stay valid
// until the process ends (threads the module started may still run its code at exit).
struct DynamicLibrary {
  void* handle = nullptr;
};

// Opens the library at exactly this path and binds all its symbols now; the libraries it imports
// are searched for beside it, then as restrict_library_search says. The failure text is the
// loader's reason.
Result<DynamicLibrary> open_dynamic_library(const std::filesystem::path& path);

// The address of an exported symbol of the library; a missing one is a Platform error.
Result<const void*> find_dynamic_symbol(DynamicLibrary library, const std::string& name);

}  // namespace quorvel
