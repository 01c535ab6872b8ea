// The introduction reader on any bytes: as a file's contents and as an HTTPS body made valid
// UTF-8 first. Checks: both paths agree where the bytes are valid UTF-8; an accepted text obeys
// the JSON grammar; an accepted record, written back with the compact writer, reads to the same
// record, and the written text means the same to the JSON library's own document reader.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "introductions/nyr_introduction.h"

namespace {

using quorvel::NyrAuthorizedIntroduction;
using quorvel::Result;
namespace fuzz = quorvel::fuzz;

std::string written_record(const NyrAuthorizedIntroduction& record) {
  std::string out = "{\"introduction\":";
  quorvel::write_compact_json(record.introduction, out);
  out += ",\"nyr_issuer_id\":";
  quorvel::append_json_string(out, record.nyr_issuer_id);
  out += ",\"seat_entitlement_id\":";
  quorvel::append_json_string(out, record.seat_entitlement_id);
  out += ",\"signature_b64\":";
  quorvel::append_json_string(out, record.signature_b64);
  out += '}';
  return out;
}

void check_written_form(const NyrAuthorizedIntroduction& record) {
  const std::string written = written_record(record);
  const Result<NyrAuthorizedIntroduction> again = quorvel::read_nyr_introduction(written);
  fuzz::check(again.has_value(), "the compact form of an accepted record is refused",
              again ? "" : again.error().message);
  fuzz::check(*again == record, "the compact form reads to another record", written);

  const nlohmann::json document = nlohmann::json::parse(written);  // throws (a crash) if not JSON
  const nlohmann::json& inner = document.at("introduction");
  const quorvel::SecureIntroduction& introduction = record.introduction;
  fuzz::check(inner.at("schema") == introduction.schema &&
                  inner.at("introduction_id") == introduction.introduction_id &&
                  inner.at("from_seat_id") == introduction.from_seat_id &&
                  inner.at("purpose") == introduction.purpose &&
                  inner.at("issued_at_unix") == introduction.issued_at_unix &&
                  inner.at("expires_at_unix") == introduction.expires_at_unix &&
                  inner.at("nonce") == introduction.nonce &&
                  document.at("nyr_issuer_id") == record.nyr_issuer_id &&
                  document.at("seat_entitlement_id") == record.seat_entitlement_id &&
                  document.at("signature_b64") == record.signature_b64,
              "the JSON library reads other values from the compact form", written);
}

void check_accepted(std::string_view input, const Result<NyrAuthorizedIntroduction>& read,
                    std::string_view path) {
  if (!read) {
    fuzz::check(!read.error().message.empty(), path, "a reading failure without a message");
    return;
  }
  fuzz::check_json_text_accepted(input, "{[", path);
  check_written_form(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Result<NyrAuthorizedIntroduction> from_bytes = quorvel::read_nyr_introduction(bytes);
  check_accepted(bytes, from_bytes, "reader (file bytes)");

  const std::string text = quorvel::to_valid_utf8(bytes);
  const Result<NyrAuthorizedIntroduction> from_text = quorvel::read_nyr_introduction(text);
  check_accepted(text, from_text, "reader (service body text)");

  if (text == bytes) {
    fuzz::check(from_bytes.has_value() == from_text.has_value() &&
                    (from_bytes ? *from_bytes == *from_text
                                : from_bytes.error().message == from_text.error().message),
                "valid UTF-8 read as bytes and as text gives two answers");
  } else {
    // Invalid UTF-8 is refused from bytes (in a string) or a syntax error anyway.
    fuzz::check(!from_bytes.has_value(), "reader (file bytes)", "accepted invalid UTF-8");
  }
  return 0;
}
