// The scan's QR decoding: one or more readers (qr_reader.h) tried on a frame in a fixed order of
// passes, each pass one reader on the frame as it is or on a transformed copy (half resolution,
// sharpened, the located code's box, the located code turned upright: qr_locator.h), until a pass
// yields a payload. The same order on every platform; only the readers differ (Linux: zxing-cpp
// and zbar; Windows: zbar). Every payload is a reader's exact decoding of a code; no pass guesses
// bytes. Every frame gets the first pass, the cheap one; every other frame also gets one of the N
// other passes in turn (frame 2k: the (k mod N)-th), so a frame without a code costs little and a
// code held in view for 2N frames meets every pass. One decoder serves a whole scan; it keeps
// nothing from one frame to the next but the turn counter (not even where it located the last
// code, so what a call finds depends on its frame and turn alone). A decoder is used by one thread
// at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "scan/qr_reader.h"

namespace quorvel {

enum class QrPassImage {
  Full,       // the frame as it is
  Half,       // half resolution, for large frames only
  Sharpened,  // unsharp mask (a defocused, noisy or dim code)
  Located,    // the located code's box alone (qr_locator.h), reduced towards a pitch readers like
  Upright,    // the located code turned upright from its finder centres (a turned or tilted code)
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

  // The candidates of this frame's turn (find_candidates_on_turn), then the next turn. A size
  // beyond the pixels given, or not positive, finds nothing (and still takes a turn).
  std::vector<QrCandidate> find_candidates(std::span<const std::uint8_t> pixels, int width,
                                           int height);

  // The candidates of the passes of turn `turn` (passes_on_turn), in that order, up to and
  // including the first pass that yielded a non-empty payload. A pass that would read the same
  // image with the same reader as the first pass (half resolution on a frame too small for it) is
  // not run twice.
  std::vector<QrCandidate> find_candidates_on_turn(std::span<const std::uint8_t> pixels, int width,
                                                   int height, std::size_t turn) const;

  // The indices into passes() of turn `turn`, in order, before any is skipped for the frame: the
  // first pass, and on an even turn 2k also the other pass 1 + k mod (passes − 1).
  std::vector<std::size_t> passes_on_turn(std::size_t turn) const;

  // The turns it takes to run every pass: 2 × (passes − 1), or 1 for a single pass.
  std::size_t rotation_length() const { return passes_.size() > 1 ? 2 * (passes_.size() - 1) : 1; }
  // The turn the next find_candidates call takes (0 for a new decoder).
  std::size_t turn() const { return turn_; }

  const std::vector<QrPass>& passes() const { return passes_; }

 private:
  std::vector<std::unique_ptr<QrReader>> readers_;
  std::vector<QrPass> passes_;
  std::size_t turn_ = 0;
};

// The passes for these readers, ordered as build_qr_readers orders them (zbar last): see
// qr_decoder.cpp for the order and the measurements behind it.
std::vector<QrPass> default_qr_passes(std::size_t reader_count);

// This build's readers: zxing-cpp then zbar on Linux, zbar on Windows.
std::vector<std::unique_ptr<QrReader>> build_qr_readers();

}  // namespace quorvel
