// QR decoding of grey images: the candidate codes found in an image, each with its payload bytes
// or the reason it did not decode, in the order found. One decoder serves a whole scan; a decoder
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

struct QrCandidate {
  std::optional<std::string> payload;  // the code's bytes, when it decoded
  std::string failure;                 // why it did not, otherwise
};

class QrDecoder {
 public:
  QrDecoder();
  QrDecoder(const QrDecoder&) = delete;
  QrDecoder& operator=(const QrDecoder&) = delete;
  ~QrDecoder();

  // The QR codes found in a grey image of width × height bytes, row by row, decoded in the order
  // the search found them. Codes found but not decodable are candidates without a payload.
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height) const;

 private:
  struct Settings;
  std::unique_ptr<Settings> settings_;
};

// The payload of the first candidate that decoded to a non-empty payload; the others are skipped.
std::optional<std::string> first_payload(std::span<const QrCandidate> candidates);

}  // namespace quorvel
