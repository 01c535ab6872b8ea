#include "operator_introduction/camera_scan.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/status_output.h"
#include "platform/grey_frame.h"
#include "qr/qr_decoder.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxPayloadBytes = 65536;

}  // namespace

Result<std::string> capture_qr_payload(CameraProvider& cameras, const ScanTiming& timing) {
  Result<std::unique_ptr<Camera>> opened = cameras.open(0);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<Camera> camera = std::move(*opened);
  print_status("CAMERA_STREAM_OPEN=PASS");

  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  const QrDecoder decoder;
  GreyFrameDecoder grey_decoder;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return message_error("QR_SCAN_TIMEOUT");
    const Result<CameraFrame> frame = camera->next_frame();
    if (!frame) return std::unexpected(frame.error());
    Result<GreyImage> grey = grey_decoder.decode(*frame);
    if (!grey) return std::unexpected(grey.error());
    const std::vector<QrCandidate> candidates =
        decoder.find_candidates(grey->pixels, grey->width, grey->height);
    if (std::optional<std::string> payload = first_payload(candidates)) {
      print_status("QR_PAYLOAD_DECODED=PASS");
      return std::move(*payload);  // the frame, decoders and camera are released here
    }
    std::this_thread::sleep_for(timing.pause);
  }
}

Status check_scanned_payload(std::string_view payload) {
  if (payload.size() > kMaxPayloadBytes) return message_error("QR_PAYLOAD_TOO_LARGE");
  // The parser skips a byte-order mark and stops at a NUL byte as if the text ended there; JSON
  // allows neither, and the introduction reader refuses both.
  if (payload.starts_with("\xEF\xBB\xBF") || payload.find('\0') != std::string_view::npos) {
    return message_error("QR_PAYLOAD_NOT_JSON");
  }
  if (!nlohmann::json::accept(payload)) return message_error("QR_PAYLOAD_NOT_JSON");
  return {};
}

Result<std::string> new_scan_file_name() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return message_error("RANDOM_BYTES_NOT_AVAILABLE");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string name = "scan-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    name += hex;
  }
  name += ".json";
  return name;
}

std::string consent_text(std::string_view from_seat_id, std::string_view introduction_id) {
  std::string text = "Verified Quorvel introduction.\n\nFrom seat:\n";
  text += from_seat_id;
  text += "\n\nIntroduction:\n";
  text += introduction_id;
  text += "\n\nAccept this contact?";
  return text;
}

}  // namespace quorvel
