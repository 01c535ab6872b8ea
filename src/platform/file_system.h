// File-system services of the console: whole-file reads, folder creation, create-new writing with
// a flush to the storage device, and replacing writes for the call's signalling files. An interface
// so tests can inject failures (see tests/support/fake_file_system.h); implementations in
// file_system_posix.cpp and file_system_win32.cpp. Errors are Io errors carrying the OS text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The file's whole content, byte for byte.
  virtual Result<std::string> read_file(const std::filesystem::path& path) = 0;

  // Creates the folder and every missing parent; an existing folder is fine.
  virtual Status create_directories(const std::filesystem::path& path) = 0;

  // Creates the file in create-new mode (an existing file is never opened), writes all bytes,
  // flushes data and metadata to the storage device, closes it and flushes the folder's entry
  // where the platform can. A file this call created and could not complete is removed again;
  // an existing file is never touched.
  virtual Status write_new_file(const std::filesystem::path& path, std::string_view bytes) = 0;

  // Creates the file or truncates an existing one, writes all bytes and closes it.
  virtual Status replace_file(const std::filesystem::path& path, std::string_view bytes) = 0;
};

// The real file system of this machine.
FileSystem& system_file_system();

}  // namespace quorvel
