/*
 * Turns an introduction file into a verified record and, on acceptance, into a contact file in the
 * store. Reading, verifying and hashing happen in one shared step that accepting and declining
 * both go through, so neither can succeed on a record that fails verification. Accepting then adds
 * the local seat, derives a repeatable identifier and writes the JSON once. The role handlers sit
 * on top: they print status lines through the platform's sink and hand errors back to their
 * caller.
 */
#include "inbound_introduction/inbound_introduction.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "common/status_output.h"
#include "introductions/authority_key_and_clock.h"

namespace quorvel {

namespace {

constexpr std::string_view kContactSchema = "quorvel-contact-relationship-v1";

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (const unsigned char byte : digest) {
    // The high half of the byte goes first, so 0xA7 is written as "a7".
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// "contact-" and the first 16 bytes of SHA-256(local seat LF remote seat LF introduction id).
std::string relationship_id(std::string_view local_seat_id, std::string_view remote_seat_id,
                            std::string_view introduction_id) {
  std::string input;
  input.reserve(local_seat_id.size() + remote_seat_id.size() + introduction_id.size() + 2);
  // The line feeds mark where one field ends: without them the seats "ab" and "c" would hash the
  // same as "a" and "bc". The order matters too, so the two sides of one introduction get
  // different identifiers.
  input.append(local_seat_id).append(1, '\n').append(remote_seat_id).append(1, '\n');
  input.append(introduction_id);
  // Two hex digits stand for one byte, so 32 digits keep 16 bytes. The result is always 40
  // characters of lower-case letters, digits and a hyphen.
  return "contact-" + sha256_hex(input).substr(0, 32);
}

// The stored form: two-space indentation, members in field order, no final line feed (the
// caller adds it). Texts that are not valid UTF-8 cannot be written as JSON.
Result<std::string> contact_json(const ContactRelationship& contact) {
  // The ordered type keeps the members as listed here; the plain json type would sort them by
  // name.
  const nlohmann::ordered_json json = {
      {"schema", contact.schema},
      {"relationship_id", contact.relationship_id},
      {"local_seat_id", contact.local_seat_id},
      {"remote_seat_id", contact.remote_seat_id},
      {"remote_seat_entitlement_id", contact.remote_seat_entitlement_id},
      {"source_introduction_id", contact.source_introduction_id},
      {"source_introduction_sha256", contact.source_introduction_sha256},
      {"accepted_at_unix", contact.accepted_at_unix},
  };
  try {
    // dump throws on text that is not UTF-8; the catch below turns that into an ordinary error, so
    // callers only have a Result to check.
    return json.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(ErrorKind::Json, error.what());
  }
}

}  // namespace

Result<PresentedIntroduction> present_introduction(const Platform& platform,
                                                   const std::filesystem::path& path) {
  // The raw bytes are kept until the end because the fingerprint is taken over the file as read,
  // not over the parsed record. A change in spacing alone therefore changes the hash.
  Result<std::string> bytes = platform.files.read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  Result<NyrAuthorizedIntroduction> record = read_nyr_introduction(*bytes);
  if (!record) return std::unexpected(std::move(record.error()));
  const Result<std::uint64_t> now = unix_now();
  if (!now) return std::unexpected(now.error());
  const Result<PublicKey> key = introduction_public_key();
  if (!key) return std::unexpected(key.error());
  // Any seat may introduce itself here: no seat binding.
  if (const Verification verified = verify_nyr_introduction(*record, *now, *key); !verified) {
    return message_error("REMOTE_INTRODUCTION_VERIFY_FAILED:" + to_text(verified.error()));
  }
  return PresentedIntroduction{
      .authorized_introduction = std::move(*record),
      .introduction_path = path,
      .introduction_sha256 = sha256_hex(*bytes),
  };
}

// Every check and the JSON text come before the one file write, so a failure up to that point
// leaves no contact file behind.
Result<AcceptedContact> accept_introduction(const Platform& platform,
                                            const std::filesystem::path& path) {
  // The file is read and verified afresh here; acceptance does not rely on an earlier run of the
  // present role.
  Result<PresentedIntroduction> presented = present_introduction(platform, path);
  if (!presented) return std::unexpected(std::move(presented.error()));
  Result<std::string> local_seat = local_seat_id(platform.environment);
  if (!local_seat) return std::unexpected(std::move(local_seat.error()));

  const NyrAuthorizedIntroduction& record = presented->authorized_introduction;
  const SecureIntroduction& introduction = record.introduction;
  // Verification sets no limit on the sending seat, so the seat's own introduction gets this far
  // and is turned away here.
  if (introduction.from_seat_id == *local_seat) return message_error("SELF_CONTACT_NOT_PERMITTED");

  // This must come before `contact` is built, because that moves the string out of `local_seat`.
  const std::string id =
      relationship_id(*local_seat, introduction.from_seat_id, introduction.introduction_id);
  // The clock is read again, so the stored acceptance time is taken after verification and may
  // differ from the time the record was checked against.
  const Result<std::uint64_t> now = unix_now();
  if (!now) return std::unexpected(now.error());
  ContactRelationship contact{
      .schema = std::string(kContactSchema),
      .relationship_id = id,
      .local_seat_id = std::move(*local_seat),
      .remote_seat_id = introduction.from_seat_id,
      .remote_seat_entitlement_id = record.seat_entitlement_id,
      .source_introduction_id = introduction.introduction_id,
      .source_introduction_sha256 = presented->introduction_sha256,
      .accepted_at_unix = *now,
  };
  // An identifier made above always passes; the test guards the file name all the same.
  if (!is_file_name_safe(contact.relationship_id)) {
    return message_error("RELATIONSHIP_ID_NOT_FILENAME_SAFE");
  }

  // The folder is requested only after the checks above, so a refused introduction does not reach
  // the store.
  Result<std::filesystem::path> folder = make_store_folder(platform, "Contacts");
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path& store = *folder;
  // The name depends only on the two seats and the introduction id, not on the time. Accepting the
  // same introduction again as the same seat leads to the same path, and the write below then
  // fails instead of renewing the contact.
  std::filesystem::path file = store / (contact.relationship_id + ".json");
  Result<std::string> text = contact_json(contact);
  if (!text) return std::unexpected(std::move(text.error()));
  text->push_back('\n');
  // Create-new: an existing contact file is never overwritten.
  if (Status written = platform.files.write_new_file(file, *text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return AcceptedContact{.relationship = std::move(contact), .path = std::move(file)};
}

Result<PresentedIntroduction> decline_introduction(const Platform& platform,
                                                   const std::filesystem::path& path) {
  // Declining is presenting and not accepting: nothing is written, moved or deleted.
  return present_introduction(platform, path);
}

Status run_present_role(const Platform& platform, const std::filesystem::path& path) {
  const Result<PresentedIntroduction> presented = present_introduction(platform, path);
  // Nothing has been printed yet, so a failed presentation yields only the error; the accept and
  // decline roles print their ROLE line before they start.
  if (!presented) return std::unexpected(presented.error());
  const NyrAuthorizedIntroduction& record = presented->authorized_introduction;
  platform.status.print("ROLE=present");
  platform.status.print("REMOTE_INTRODUCTION_VERIFIED=TRUE");
  platform.status.print("INTRODUCTION_ID=", record.introduction.introduction_id);
  platform.status.print("REMOTE_SEAT_ID=", record.introduction.from_seat_id);
  platform.status.print("REMOTE_SEAT_ENTITLEMENT_ID=", record.seat_entitlement_id);
  platform.status.print("INTRODUCTION_EXPIRES_AT_UNIX=", record.introduction.expires_at_unix);
  platform.status.print("INTRODUCTION_SHA256=", presented->introduction_sha256);
  // Presenting stores nothing, so a successful run still reports that no contact exists.
  platform.status.print("CONTACT_RELATIONSHIP_ESTABLISHED=FALSE");
  return {};
}

Status run_accept_role(const Platform& platform, const std::filesystem::path& path) {
  platform.status.print("ROLE=accept");
  const Result<AcceptedContact> accepted = accept_introduction(platform, path);
  if (!accepted) return std::unexpected(accepted.error());
  const ContactRelationship& contact = accepted->relationship;
  platform.status.print("RELATIONSHIP_ID=", contact.relationship_id);
  platform.status.print("LOCAL_SEAT_ID=", contact.local_seat_id);
  platform.status.print("REMOTE_SEAT_ID=", contact.remote_seat_id);
  platform.status.print("SOURCE_INTRODUCTION_ID=", contact.source_introduction_id);
  platform.status.print("RELATIONSHIP_PATH=", accepted->path);
  // This line is reached only after the contact file was written, so a run that fails earlier
  // never reports TRUE.
  platform.status.print("CONTACT_RELATIONSHIP_ESTABLISHED=TRUE");
  return {};
}

Status run_decline_role(const Platform& platform, const std::filesystem::path& path) {
  platform.status.print("ROLE=decline");
  const Result<PresentedIntroduction> declined = decline_introduction(platform, path);
  // An introduction that cannot be read or verified ends here with an error, and
  // INTRODUCTION_DECLINED is not printed for it.
  if (!declined) return std::unexpected(declined.error());
  const SecureIntroduction& introduction = declined->authorized_introduction.introduction;
  platform.status.print("INTRODUCTION_ID=", introduction.introduction_id);
  platform.status.print("REMOTE_SEAT_ID=", introduction.from_seat_id);
  platform.status.print("REMOTE_INTRODUCTION_VERIFIED=TRUE");
  platform.status.print("CONTACT_RELATIONSHIP_ESTABLISHED=FALSE");
  platform.status.print("INTRODUCTION_DECLINED=TRUE");
  return {};
}

}  // namespace quorvel
