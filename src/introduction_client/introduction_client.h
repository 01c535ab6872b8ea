// The introduction service client and the outbound store: obtains the seat's own introduction
// over HTTPS, verifies it with the seat binding and stores it with its SVG QR image. Runs on the
// front end's task.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "introductions/nyr_introduction.h"
#include "platform/platform.h"

namespace quorvel {

struct PersistedIntroduction {
  NyrAuthorizedIntroduction introduction;
  std::filesystem::path json_path;
  std::filesystem::path qr_path;
};

// One POST to the service, the status and body checks, reading, verification and storing.
asio::awaitable<Result<PersistedIntroduction>> request_secure_introduction(const Platform& platform);

// Stores the body text as <introduction_id>.json and its QR code as <introduction_id>.svg in the
// outbound store.
Result<PersistedIntroduction> persist_verified_introduction(const Platform& platform,
                                                            std::string body_text,
                                                            NyrAuthorizedIntroduction introduction);

// The handler of the role "introduction".
asio::awaitable<Status> run_introduction_role(const Platform& platform);

}  // namespace quorvel
