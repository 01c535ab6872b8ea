// Replays every fuzz target's seeds (corpus/<name>/) and the inputs of faults found so far
// (regressions/<name>/) through the same entry points the fuzzers use, in the ordinary build. A
// broken check aborts the program after naming the input on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define FUZZ_ENTRY(name) \
  extern "C" int fuzz_entry_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_entries.inc"
#undef FUZZ_ENTRY

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// The files under the target's seed and regression folders, in name order.
std::vector<std::filesystem::path> inputs_of(const std::string& name) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path root = std::filesystem::path(QUORVEL_FUZZ_DIR) / folder / name;
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every target has seeds; a target whose folder is missing would otherwise pass unexercised.
void replay(const std::string& name, Entry entry) {
  const std::vector<std::filesystem::path> files = inputs_of(name);
  ASSERT_FALSE(files.empty()) << "no seeds for " << name;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream stream(file, std::ios::binary);
    ASSERT_TRUE(stream) << file;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

#define FUZZ_ENTRY(name) \
  TEST(FuzzReplay, name) { replay(#name, fuzz_entry_##name); }
#include "fuzz_entries.inc"
#undef FUZZ_ENTRY

}  // namespace
