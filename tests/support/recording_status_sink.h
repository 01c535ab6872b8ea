// A status sink that keeps what was written, for tests to read back: lines with their line feeds
// and prompts as they are. Safe to use from several threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/status_output.h"

namespace quorvel::testing {

class RecordingStatusSink final : public StatusSink {
 public:
  void print_line(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    written_.append(text);
    written_ += '\n';
  }
  Status print_prompt(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    written_.append(text);
    return {};
  }
  std::string written() const {
    const std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  mutable std::mutex mutex_;
  std::string written_;
};

}  // namespace quorvel::testing
