// Inbound introductions: presenting (read, verify, fingerprint), accepting into a stored contact
// relationship, and declining. Blocking; runs on the front end's task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "introductions/nyr_introduction.h"
#include "platform/platform.h"

namespace quorvel {

struct PresentedIntroduction {
  NyrAuthorizedIntroduction authorized_introduction;
  std::filesystem::path introduction_path;
  std::string introduction_sha256;  // 64 lower-case hex digits over the file's raw bytes
};

struct ContactRelationship {
  std::string schema;
  std::string relationship_id;
  std::string local_seat_id;
  std::string remote_seat_id;
  std::string remote_seat_entitlement_id;
  std::string source_introduction_id;
  std::string source_introduction_sha256;
  std::uint64_t accepted_at_unix = 0;
};

struct AcceptedContact {
  ContactRelationship relationship;
  std::filesystem::path path;
};

Result<PresentedIntroduction> present_introduction(const Platform& platform,
                                                   const std::filesystem::path& path);
Result<AcceptedContact> accept_introduction(const Platform& platform,
                                            const std::filesystem::path& path);
Result<PresentedIntroduction> decline_introduction(const Platform& platform,
                                                   const std::filesystem::path& path);

// The handlers of the roles "present", "accept" and "decline".
Status run_present_role(const Platform& platform, const std::filesystem::path& path);
Status run_accept_role(const Platform& platform, const std::filesystem::path& path);
Status run_decline_role(const Platform& platform, const std::filesystem::path& path);

}  // namespace quorvel
