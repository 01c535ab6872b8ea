#include "scan/qr_decoder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "scan/grey_passes.h"
#include "scan/qr_locator.h"
#include "scan/qr_region_images.h"

namespace quorvel {

namespace {

// Frames at least this large are tried at half resolution first.
constexpr long long kHalfResolutionPixels = 1280LL * 720;
// A located code's crop is reduced by whole blocks to this pitch or a little more (pixels a
// module): zbar reads modules of 2 px as well as larger ones, and scans a quarter of the pixels at
// half the pitch.
constexpr double kLocatedPitch = 2;
// A located code is turned upright at this pitch: zbar read as many turned and tilted codes at 3 px
// as at 4 to 6 px.
constexpr double kUprightPitch = 3;

// An image a pass gives its reader: the frame itself or one of its copies.
struct PassImage {
  std::span<const std::uint8_t> pixels;
  int width = 0;
  int height = 0;

  bool operator==(const PassImage& other) const {
    return pixels.data() == other.pixels.data() && width == other.width;
  }
};

// The frame's transformed copies, each made once and only when a pass asks for it; the code is
// located once, for the passes that read its region.
class FrameImages {
 public:
  FrameImages(std::span<const std::uint8_t> pixels, int width, int height)
      : pixels_(pixels), width_(width), height_(height) {}

  // The image for the pass; none when it has nothing to read (no code located).
  std::optional<PassImage> image(QrPassImage kind) {
    switch (kind) {
      case QrPassImage::Full:
        return frame();
      case QrPassImage::Half:
        // A smaller frame is read as it is: its modules are no larger than half resolution's.
        if (static_cast<long long>(width_) * height_ < kHalfResolutionPixels) return frame();
        return view(make(half_, [&] { return half_resolution(pixels_, width_, height_); }));
      case QrPassImage::Sharpened:
        return view(make(sharpened_, [&] { return unsharp_mask(pixels_, width_, height_, 2); }));
      case QrPassImage::Located:
        if (!region()) return std::nullopt;
        return view(make(located_, [&] {
          const int reduce = std::max(1, static_cast<int>(region()->module / kLocatedPitch));
          return crop_code(pixels_, width_, height_, *region(), reduce);
        }));
      case QrPassImage::Upright:
        if (!region()) return std::nullopt;
        return view(make(upright_, [&] {
          return upright_code(pixels_, width_, height_, *region(), kUprightPitch);
        }));
    }
    return std::nullopt;
  }

 private:
  PassImage frame() const { return {pixels_, width_, height_}; }

  // A copy with nothing in it (a region too small to reduce or turn) has nothing to read.
  static std::optional<PassImage> view(const GreyPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return std::nullopt;
    return PassImage{picture.pixels, picture.width, picture.height};
  }

  const std::optional<QrRegion>& region() {
    if (!located_once_) {
      region_ = locate_qr(pixels_, width_, height_);
      located_once_ = true;
    }
    return region_;
  }

  template <typename Make>
  const GreyPicture& make(std::optional<GreyPicture>& slot, Make make_picture) {
    if (!slot) slot = make_picture();
    return *slot;
  }

  std::span<const std::uint8_t> pixels_;
  int width_;
  int height_;
  std::optional<GreyPicture> half_;
  std::optional<GreyPicture> sharpened_;
  bool located_once_ = false;
  std::optional<QrRegion> region_;
  std::optional<GreyPicture> located_;
  std::optional<GreyPicture> upright_;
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
// - zxing-cpp at half resolution first on large frames: it reads most codes of 4 px modules and
//   more for a quarter of the work, and the full frame is still read in turn for small modules.
// - zbar on the located code instead (qr_locator.h): zbar's line scanner visits every row and
//   column, so its time follows the pixels it is given; the code's box alone, reduced to modules of
//   about 2 px, read 150 frames against 96 at half resolution and 152 on the whole frame; with it
//   first, the Windows decoder spent a quarter of its former instructions on the clean 1080p frames
//   (117 million a frame against 458, the locator's 42 million included), and with zbar at half
//   resolution as well the decoder read no more frames. A frame where no code is located costs
//   the locator alone.
// - Each reader in turn: zxing-cpp and zbar miss different frames (zbar reads the largest codes
//   at small modules, zxing-cpp tilted and 45° codes).
// - An unsharp mask last, for each reader: it reads defocused, noisy and low-contrast codes of
//   2–3 px modules that neither reader reads as they are (zbar: 150 of 216 sharpened, 152 as they
//   are, 182 together).
// - zbar last on the located code turned upright: zbar reads no code tilted 20° in perspective and
//   8 of 12 turned 45°; turned upright from the three finders it reads 5 of the 16 tilted and 11
//   of the 12 turned codes (the Windows decoder: 179 frames against 166 before the locator, the
//   Linux decoder 190 against 187).
// - Only the first pass on every frame, the others in turn: with every pass on every frame a frame
//   without a code cost about 20 times zxing-cpp's time alone; the camera shows a held code in many
//   frames in a row, so each pass still meets it within a few frames.
// - The others only on every other frame: a full-resolution zbar pass costs about four
//   half-resolution ones; with one of them on every frame a frame without a code cost zbar alone
//   1.35 times its own full-frame time (instruction counts), on every other frame 0.8 times, and
//   every code still meets every pass within the round. Scanning every second row or column
//   instead read 115 and 116 of 152 frames at full resolution, so the scanner keeps its density
//   of 1.
// A contrast stretch was measured too and read one frame more for zxing-cpp and none for zbar (the
// readers threshold locally), so it is not a pass.
std::vector<QrPass> default_qr_passes(std::size_t reader_count) {
  std::vector<QrPass> passes;
  if (reader_count == 0) return passes;
  const std::size_t zbar = reader_count - 1;
  for (std::size_t reader = 0; reader < reader_count; ++reader) {
    passes.push_back({reader, reader == zbar ? QrPassImage::Located : QrPassImage::Half});
    passes.push_back({reader, QrPassImage::Full});
  }
  for (std::size_t reader = 0; reader < reader_count; ++reader) {
    passes.push_back({reader, QrPassImage::Sharpened});
  }
  passes.push_back({zbar, QrPassImage::Upright});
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
  std::optional<std::pair<std::size_t, PassImage>> first_read;
  for (const std::size_t index : passes_on_turn(turn)) {
    const QrPass& pass = passes_[index];
    if (pass.reader >= readers_.size()) continue;
    const std::optional<PassImage> image = images.image(pass.image);
    if (!image) continue;
    const std::pair<std::size_t, PassImage> read_as{pass.reader, *image};
    if (first_read == read_as) continue;  // already read this turn, nothing new to find
    if (!first_read) first_read = read_as;
    std::vector<QrCandidate> found =
        readers_[pass.reader]->find_candidates(image->pixels, image->width, image->height);
    const bool read = first_payload(found).has_value();
    for (QrCandidate& candidate : found) candidates.push_back(std::move(candidate));
    if (read) break;
  }
  return candidates;
}

}  // namespace quorvel
