#include "introduction_client/introduction_client.h"

#include <nlohmann/json.hpp>

#include "common/settings.h"
#include "common/status_output.h"
#include "common/text.h"
#include "introduction_client/qr_svg.h"
#include "introductions/authority_key_and_clock.h"
#include "qr/qr_encoder.h"

namespace quorvel {

namespace {

constexpr std::string_view kCreatePath = "/v1/introduction/create";

// The request body, compact: {"seat_id":"..."}. Bytes of the seat that are not UTF-8 are sent as
// U+FFFD rather than failing the request.
std::string introduction_request_json(std::string_view seat_id) {
  const nlohmann::json request = {{"seat_id", std::string(seat_id)}};
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

asio::awaitable<Result<PersistedIntroduction>> request_secure_introduction(
    const Platform& platform) {
  Result<std::string> seat_id = local_seat_id(platform.environment);
  if (!seat_id) co_return std::unexpected(std::move(seat_id.error()));

  // The exchange blocks the front end's task, which nothing else shares while it runs.
  const std::string url = introduction_service_url(platform.environment) + std::string(kCreatePath);
  Result<HttpResponse> response = platform.http.post_json(url, introduction_request_json(*seat_id));
  if (!response) co_return std::unexpected(std::move(response.error()));

  // The body is decoded before the status is looked at, so an error body is reported as text.
  std::string body_text = to_valid_utf8(response->body);
  if (response->status < 200 || response->status > 299) {
    co_return message_error("INTRODUCTION_HTTP_ERROR:" + std::to_string(response->status) + ":" +
                            std::string(trim_unicode_white_space(body_text)));
  }

  Result<NyrAuthorizedIntroduction> record = read_nyr_introduction(body_text);
  if (!record) co_return std::unexpected(std::move(record.error()));
  Result<PublicKey> public_key = introduction_public_key();
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  Result<std::uint64_t> now = unix_now();
  if (!now) co_return std::unexpected(std::move(now.error()));

  if (const Verification verified =
          verify_nyr_authorized_introduction(*record, *seat_id, *now, *public_key);
      !verified) {
    co_return message_error("INTRODUCTION_VERIFY_FAILED:" + to_text(verified.error()));
  }
  co_return persist_verified_introduction(platform, std::move(body_text), std::move(*record));
}

Result<PersistedIntroduction> persist_verified_introduction(const Platform& platform,
                                                            std::string body_text,
                                                            NyrAuthorizedIntroduction introduction) {
  // The identifier becomes a file name: test it before anything touches the file system.
  const std::string& id = introduction.introduction.introduction_id;
  if (!is_file_name_safe(id)) return message_error("INTRODUCTION_ID_NOT_FILENAME_SAFE");

  Result<std::filesystem::path> folder =
      make_store_folder(platform, std::filesystem::path("Introductions") / "Outbound");
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path& store = *folder;

  std::filesystem::path json_path = store / (id + ".json");
  std::filesystem::path qr_path = store / (id + ".svg");
  if (Status written = platform.files.write_new_file(json_path, body_text); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // The JSON file stays when the text is too long for a QR code: nothing in the store is deleted.
  const std::optional<QrSymbol> symbol = encode_qr_text(body_text);
  if (!symbol) return message_error("INTRODUCTION_QR_PAYLOAD_TOO_LARGE");
  if (Status written = platform.files.write_new_file(qr_path, qr_svg_document(*symbol)); !written) {
    return std::unexpected(std::move(written.error()));
  }

  return PersistedIntroduction{std::move(introduction), std::move(json_path), std::move(qr_path)};
}

asio::awaitable<Status> run_introduction_role(const Platform& platform) {
  platform.status.print("ROLE=introduction");
  Result<PersistedIntroduction> persisted = co_await request_secure_introduction(platform);
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));

  const NyrAuthorizedIntroduction& record = persisted->introduction;
  platform.status.print("INTRODUCTION_ID=", record.introduction.introduction_id);
  platform.status.print("FROM_SEAT_ID=", record.introduction.from_seat_id);
  platform.status.print("SEAT_ENTITLEMENT_ID=", record.seat_entitlement_id);
  platform.status.print("INTRODUCTION_EXPIRES_AT_UNIX=", record.introduction.expires_at_unix);
  platform.status.print("NYR_ISSUER_ID=", record.nyr_issuer_id);
  platform.status.print("INTRODUCTION_JSON_PATH=", persisted->json_path);
  platform.status.print("INTRODUCTION_QR_PATH=", persisted->qr_path);
  platform.status.print("SIGNED_INTRODUCTION_PERSISTED=PASS");
  platform.status.print("QUORVEL_QR_GENERATED=PASS");
  platform.status.print("NYR_NETWORK_INTRODUCTION_CLIENT=PASS");
  co_return Status{};
}

}  // namespace quorvel
