#include "scan/qr_decoder.h"

#include <optional>
#include <utility>

#include "scan/grey_passes.h"

namespace quorvel {

namespace {

// Frames at least this large are tried at half resolution first.
constexpr long long kHalfResolutionPixels = 1280LL * 720;

// The frame's transformed copies, each made once and only when a pass asks for it.
class FrameImages {
 public:
  FrameImages(std::span<const std::uint8_t> pixels, int width, int height)
      : pixels_(pixels), width_(width), height_(height) {}

  // The image for the pass: null for the frame as it is.
  GreyPicture* image(QrPassImage kind) {
    switch (kind) {
      case QrPassImage::Full:
        return nullptr;
      case QrPassImage::Half:
        // A smaller frame is read as it is: its modules are no larger than half resolution's.
        if (static_cast<long long>(width_) * height_ < kHalfResolutionPixels) return nullptr;
        return make(half_, [&] { return half_resolution(pixels_, width_, height_); });
      case QrPassImage::Sharpened:
        return make(sharpened_, [&] { return unsharp_mask(pixels_, width_, height_, 2); });
    }
    return nullptr;
  }

 private:
  template <typename Make>
  GreyPicture* make(std::optional<GreyPicture>& slot, Make make_picture) {
    if (!slot) slot = make_picture();
    return &*slot;
  }

  std::span<const std::uint8_t> pixels_;
  int width_;
  int height_;
  std::optional<GreyPicture> half_;
  std::optional<GreyPicture> sharpened_;
};

}  // namespace

std::vector<std::unique_ptr<QrReader>> build_qr_readers() {
  std::vector<std::unique_ptr<QrReader>> readers;
#ifndef _WIN32
  readers.push_back(make_zxing_qr_reader());
#endif
  readers.push_back(make_zbar_qr_reader());
  return readers;
}

// Measured with bench/scan_robustness_bench on 216 webcam-like frames (see the README):
// - Half resolution first on large frames: it reads most codes of 4 px modules and more for a
//   quarter of the work (zbar's time on a clean 1080p frame falls to about a quarter), and the
//   full frame is still read next for small modules.
// - Each reader in turn: zxing-cpp and zbar miss different frames (zbar reads the largest codes
//   at small modules, zxing-cpp tilted and 45° codes).
// - An unsharp mask last, for each reader: it reads defocused, noisy and low-contrast codes of
//   2–3 px modules that neither reader reads as they are (zbar: 150 of 216 sharpened, 152 as they
//   are, 182 together).
// - Only the first pass on every frame, the others in turn: with every pass on every frame a frame
//   without a code cost about 20 times zxing-cpp's time alone; the camera shows a held code in many
//   frames in a row, so each pass still meets it within a few frames.
// - The others only on every other frame: zbar spends most of its time in its line scanner, which
//   visits every row and column, so a full-resolution pass costs about four half-resolution ones;
//   with one of them on every frame a frame without a code cost zbar alone 1.35 times its own
//   full-frame time (instruction counts), on every other frame 0.8 times, and every code still
//   meets every pass within the round. Scanning every second row or column instead read 115 and
//   116 of 152 frames at full resolution, so the scanner keeps its density of 1.
// A contrast stretch was measured too and read one frame more for zxing-cpp and none for zbar (the
// readers threshold locally), so it is not a pass.
std::vector<QrPass> default_qr_passes(std::size_t reader_count) {
  std::vector<QrPass> passes;
  for (std::size_t reader = 0; reader < reader_count; ++reader) {
    passes.push_back({reader, QrPassImage::Half});
    passes.push_back({reader, QrPassImage::Full});
  }
  for (std::size_t reader = 0; reader < reader_count; ++reader) {
    passes.push_back({reader, QrPassImage::Sharpened});
  }
  return passes;
}

QrDecoder::QrDecoder() : QrDecoder(build_qr_readers()) {}

QrDecoder::QrDecoder(std::vector<std::unique_ptr<QrReader>> readers)
    : readers_(std::move(readers)), passes_(default_qr_passes(readers_.size())) {}

QrDecoder::QrDecoder(std::vector<std::unique_ptr<QrReader>> readers, std::vector<QrPass> passes)
    : readers_(std::move(readers)), passes_(std::move(passes)) {}

QrDecoder::~QrDecoder() = default;

std::vector<QrCandidate> QrDecoder::find_candidates(std::span<const std::uint8_t> pixels, int width,
                                                    int height) {
  const std::size_t turn = turn_++;
  return find_candidates_on_turn(pixels, width, height, turn);
}

std::vector<std::size_t> QrDecoder::passes_on_turn(std::size_t turn) const {
  std::vector<std::size_t> indices;
  if (passes_.empty()) return indices;
  indices.push_back(0);
  if (passes_.size() > 1 && turn % 2 == 0) indices.push_back(1 + (turn / 2) % (passes_.size() - 1));
  return indices;
}

std::vector<QrCandidate> QrDecoder::find_candidates_on_turn(std::span<const std::uint8_t> pixels,
                                                            int width, int height,
                                                            std::size_t turn) const {
  std::vector<QrCandidate> candidates;
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return candidates;
  }
  const std::span<const std::uint8_t> frame =
      pixels.first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  FrameImages images(frame, width, height);
  std::optional<std::pair<std::size_t, GreyPicture*>> first_read;
  for (const std::size_t index : passes_on_turn(turn)) {
    const QrPass& pass = passes_[index];
    if (pass.reader >= readers_.size()) continue;
    GreyPicture* image = images.image(pass.image);
    const std::pair<std::size_t, GreyPicture*> read_as{pass.reader, image};
    if (first_read == read_as) continue;  // already read this turn, nothing new to find
    if (!first_read) first_read = read_as;
    std::vector<QrCandidate> found =
        image == nullptr
            ? readers_[pass.reader]->find_candidates(frame, width, height)
            : readers_[pass.reader]->find_candidates(image->pixels, image->width, image->height);
    const bool read = first_payload(found).has_value();
    for (QrCandidate& candidate : found) candidates.push_back(std::move(candidate));
    if (read) break;
  }
  return candidates;
}

}  // namespace quorvel
