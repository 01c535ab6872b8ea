// The QR decoding libraries behind one interface: a reader finds the codes in a grey image and
// decodes each to its exact payload bytes or a failure. zxing-cpp on Linux only, zbar everywhere
// (the Windows build has no zxing-cpp). A reader is used by one thread at a time.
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

class QrReader {
 public:
  virtual ~QrReader() = default;
  // The QR codes found in a grey image of width × height bytes, row by row, in the order the
  // search found them. A size beyond the pixels given, or not positive, finds nothing.
  virtual std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                                   int height) const = 0;
};

// zbar in binary mode, a new scanner per image; reports only codes that decoded.
std::unique_ptr<QrReader> make_zbar_qr_reader();

#ifndef _WIN32
// zxing-cpp; codes found but not decodable are candidates without a payload.
std::unique_ptr<QrReader> make_zxing_qr_reader();
#endif

// The payload of the first candidate that decoded to a non-empty payload; the others are skipped.
std::optional<std::string> first_payload(std::span<const QrCandidate> candidates);

}  // namespace quorvel
