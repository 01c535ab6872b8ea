/*
 * Runs both sides of a contact exchange as straight sequences of steps that end at the first
 * failure. The scanning side captures a payload, checks and stores it, verifies the stored file,
 * asks the operator and then accepts or declines that same file. The showing side requests an
 * introduction and displays its stored JSON as a QR code. A status line reporting a result is
 * printed only after the step behind it succeeded, so the printed output shows how far a run came.
 */
#include "operator_introduction/operator_introduction.h"

#include "common/status_output.h"
#include "inbound_introduction/inbound_introduction.h"
#include "introduction_client/introduction_client.h"
#include "operator_introduction/camera_scan.h"

namespace quorvel {

namespace {

constexpr std::string_view kConsentCaption = "Quorvel";

}  // namespace

Status scan_intercom(const Platform& platform) {
  platform.status.print("SCAN_INTERCOM=START");
  platform.status.print("CAMERA_QR_SCAN=START");
  const Result<std::string> payload = platform.qr_scanner.capture_qr_payload(platform.cameras, platform.status, ScanTiming{});
  if (!payload) return std::unexpected(payload.error());
  // Checked before the disk is touched, so a payload that is too large or not JSON creates no scan
  // file.
  if (Status checked = check_scanned_payload(*payload); !checked) return checked;

  const Result<std::filesystem::path> folder =
      make_store_folder(platform, std::filesystem::path("Introductions") / "Inbound");
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path& inbound = *folder;
  const Result<std::string> name = new_scan_file_name();
  if (!name) return std::unexpected(name.error());
  const std::filesystem::path scan_file = inbound / *name;
  // Stored before it is verified, because presenting, accepting and declining all take the path of
  // a file and not the payload itself.
  if (Status written = platform.files.write_new_file(scan_file, *payload); !written) return written;

  const Result<PresentedIntroduction> presented = present_introduction(platform, scan_file);
  if (!presented) return std::unexpected(presented.error());
  // Refers into `presented`, which lives to the end of the function, so the ids stay valid for the
  // status lines and the consent text.
  const SecureIntroduction& introduction = presented->authorized_introduction.introduction;
  platform.status.print("REMOTE_INTRODUCTION_VERIFIED=TRUE");
  platform.status.print("REMOTE_SEAT_ID=", introduction.from_seat_id);
  platform.status.print("INTRODUCTION_ID=", introduction.introduction_id);

  const int answer = platform.user_interface.ask_yes_no(
      kConsentCaption, consent_text(introduction.from_seat_id, introduction.introduction_id));
  if (answer == kAnswerYes) {
    const Result<AcceptedContact> accepted = accept_introduction(platform, scan_file);
    if (!accepted) return std::unexpected(accepted.error());
    const ContactRelationship& relationship = accepted->relationship;
    platform.status.print("RELATIONSHIP_ID=", relationship.relationship_id);
    platform.status.print("LOCAL_SEAT_ID=", relationship.local_seat_id);
    platform.status.print("REMOTE_SEAT_ID=", relationship.remote_seat_id);
    platform.status.print("RELATIONSHIP_PATH=", accepted->path);
    platform.status.print("CONTACT_RELATIONSHIP_ESTABLISHED=TRUE");
    platform.status.print("SCAN_INTERCOM_ACCEPT=PASS");
    return {};
  }
  if (answer == kAnswerNo) {
    const Result<PresentedIntroduction> declined = decline_introduction(platform, scan_file);
    if (!declined) return std::unexpected(declined.error());
    platform.status.print("CONTACT_RELATIONSHIP_ESTABLISHED=FALSE");
    platform.status.print("INTRODUCTION_DECLINED=TRUE");
    platform.status.print("SCAN_INTERCOM_DECLINE=PASS");
    return {};
  }
  // Reached for an answer that is neither of the two constants. Neither accept nor decline has run
  // then, so an unclear answer never counts as consent; the raw number ends the message.
  return message_error("ACCEPT_DIALOG_RESULT_INVALID:" + std::to_string(answer));
}

asio::awaitable<Status> run_add_intercom_role(const Platform& platform) {
  platform.status.print("ROLE=add-intercom");
  platform.status.print("ADD_INTERCOM=START");
  Result<PersistedIntroduction> persisted = co_await request_secure_introduction(platform);
  if (!persisted) co_return std::unexpected(persisted.error());
  const SecureIntroduction& introduction = persisted->introduction.introduction;
  platform.status.print("INTRODUCTION_ID=", introduction.introduction_id);
  platform.status.print("FROM_SEAT_ID=", introduction.from_seat_id);
  platform.status.print("INTRODUCTION_EXPIRES_AT_UNIX=", introduction.expires_at_unix);
  // Blocks until the operator closes the window instead of suspending the coroutine, so the two
  // PASS lines below appear only after that.
  if (Status shown = display_qr_native(platform, persisted->json_path); !shown) co_return shown;
  platform.status.print("QUORVEL_QR_DISPLAYED=PASS");
  platform.status.print("ADD_INTERCOM=PASS");
  co_return Status{};
}

// A plain function and not a coroutine: the whole scan, consent box included, runs on the calling
// thread before it returns.
Status run_scan_intercom_role(const Platform& platform) {
  platform.status.print("ROLE=scan-intercom");
  return scan_intercom(platform);
}

}  // namespace quorvel
