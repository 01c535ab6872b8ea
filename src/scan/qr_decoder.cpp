#include "scan/qr_decoder.h"

#include <optional>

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

  // The image for the pass; none when the pass does not apply to this frame.
  std::optional<GreyPicture*> image(QrPassImage kind) {
    switch (kind) {
      case QrPassImage::Full:
        return nullptr;
      case QrPassImage::Half:
        if (static_cast<long long>(width_) * height_ < kHalfResolutionPixels) return std::nullopt;
        return make(half_, [&] { return half_resolution(pixels_, width_, height_); });
      case QrPassImage::Sharpened:
        return make(sharpened_, [&] { return unsharp_mask(pixels_, width_, height_, 2); });
    }
    return std::nullopt;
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
                                                    int height) const {
  std::vector<QrCandidate> candidates;
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return candidates;
  }
  const std::span<const std::uint8_t> frame =
      pixels.first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  FrameImages images(frame, width, height);
  for (const QrPass& pass : passes_) {
    if (pass.reader >= readers_.size()) continue;
    const std::optional<GreyPicture*> image = images.image(pass.image);
    if (!image) continue;
    std::vector<QrCandidate> found =
        *image == nullptr ? readers_[pass.reader]->find_candidates(frame, width, height)
                          : readers_[pass.reader]->find_candidates(
                                (*image)->pixels, (*image)->width, (*image)->height);
    const bool read = first_payload(found).has_value();
    for (QrCandidate& candidate : found) candidates.push_back(std::move(candidate));
    if (read) break;
  }
  return candidates;
}

}  // namespace quorvel
