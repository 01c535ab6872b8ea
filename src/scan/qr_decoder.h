// The scan's QR decoding: one or more readers (qr_reader.h) tried on a frame in a fixed order of
// passes, each pass one reader on the frame as it is or on a transformed copy (half resolution,
// sharpened), until a pass yields a payload. The same order on every platform;
// only the readers differ (Linux: zxing-cpp and zbar; Windows: zbar). Every payload is a reader's
// exact decoding of a code; no pass guesses bytes. One decoder serves a whole scan; a decoder is
// used by one thread at a time and keeps nothing from one frame to the next.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "scan/qr_reader.h"

namespace quorvel {

enum class QrPassImage {
  Full,       // the frame as it is
  Half,       // half resolution, for large frames only
  Sharpened,  // unsharp mask (a defocused, noisy or dim code)
};

struct QrPass {
  std::size_t reader;  // index into the decoder's readers
  QrPassImage image;
};

class QrDecoder {
 public:
  // This build's readers and passes.
  QrDecoder();
  // These readers, in the passes chosen for them (the first reader is the main one).
  explicit QrDecoder(std::vector<std::unique_ptr<QrReader>> readers);
  // These readers in exactly these passes (for measuring passes one by one).
  QrDecoder(std::vector<std::unique_ptr<QrReader>> readers, std::vector<QrPass> passes);
  QrDecoder(const QrDecoder&) = delete;
  QrDecoder& operator=(const QrDecoder&) = delete;
  ~QrDecoder();

  // The candidates of the passes tried, in pass order, up to and including the first pass that
  // yielded a non-empty payload. A size beyond the pixels given, or not positive, finds nothing.
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height) const;

  const std::vector<QrPass>& passes() const { return passes_; }

 private:
  std::vector<std::unique_ptr<QrReader>> readers_;
  std::vector<QrPass> passes_;
};

// The passes for these readers: see qr_decoder.cpp for the order and the measurements behind it.
std::vector<QrPass> default_qr_passes(std::size_t reader_count);

// This build's readers: zxing-cpp then zbar on Linux, zbar on Windows.
std::vector<std::unique_ptr<QrReader>> build_qr_readers();

}  // namespace quorvel
