// The introduction service client and the outbound store: obtains the seat's own introduction
// over HTTPS, verifies it with the seat binding and stores it with its SVG QR image. Also the
// authority key and the clock that every verification uses. Runs on the front end's task.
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

// The built-in authority key decoded from its 44-character base64 text.
Result<PublicKey> introduction_public_key();

// Whole seconds since 1970-01-01 00:00:00 UTC; a clock before then is a Clock error.
Result<std::uint64_t> unix_now();

// Non-empty and only ASCII letters, digits, "-" and "_".
bool is_file_name_safe(std::string_view identifier);

// Creates the file new (never overwriting), writes all bytes, flushes and closes it.
Status write_new_file(FileSystem& files, const std::filesystem::path& path, std::string_view bytes);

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
