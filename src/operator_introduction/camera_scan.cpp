#include "operator_introduction/camera_scan.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

constexpr std::size_t kMaxPayloadBytes = 65536;

}  // namespace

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
