// Time per camera frame of the scan's own work: decoding the frame to grey, then the QR search
// and decode, at 640x480, 1280x720 and 1920x1080 for MJPEG and YUYV frames, with a code in view
// and without one. One thread, as in the scan. Prints milliseconds per frame.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "scan/grey_frame.h"
#include "scan/qr_decoder.h"
#include "qr/qr_encoder.h"

namespace {

using quorvel::CameraFrame;
using quorvel::FrameFormat;

constexpr int kRounds = 40;
constexpr double kFramePeriodMs = 1000.0 / 30.0;

// An introduction of the usual size, as the intercom shows it.
const std::string kIntroduction =
    R"({"introduction":{"schema":"quorvel-introduction-v1","introduction_id":"intro-4f1c2a9e0b7d4e55a1c3)"
    R"(9b2d7e6f8a10","from_seat_id":"intercom-lobby-7","purpose":"establish-contact","issued_at_unix":)"
    R"(1765850000,"expires_at_unix":1765850600,"nonce":"0f9e8d7c6b5a49382716a5b4c3d2e1f0"},"nyr_issuer_id":)"
    R"("nyr-development","seat_entitlement_id":"entitlement-intercom-lobby-7","signature_b64":"1Jq8u0Zy)"
    R"(3b8cM2VJ0vJ4s3Yc1f9Vq2m1f1p6Yw3a8c2Y3n5d5b6a1m0a8rX4hQ2d3VZr1Jp9k6Yy0x2w8Qe4Lk1fK0b2AQ=="})";

// `grey` holds `width` x `height` bytes, row by row without padding, so pixel (x, y) sits at y *
// width + x; both encoders below rely on that layout.
struct Picture {
  int width;
  int height;
  std::vector<std::uint8_t> grey;
};

// A room-like scene (a lighting gradient, objects of many greys, sensor noise), and the code,
// when asked, filling about 60 % of the height.
Picture make_picture(int width, int height, bool with_code) {
  Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  // The fixed seed repeats the scene on each run. The code is drawn after all of the scene, so
  // pictures with and without it differ only inside the code's square.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rises from 70 at the top left to 188 at the bottom right (at 640x480, 70 + 79 + 39), so
      // the sum fits a byte.
      picture.grey[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(70 + 80 * x / width + 40 * y / height);
    }
  }
  std::uniform_int_distribution<int> grey(20, 235);
  for (int object = 0; object < 60; ++object) {
    // Sizes follow the picture (at 640x480, 16 to 128 wide and 12 to 96 high). The position ranges
    // end at `width - w` and `height - h`, which keeps `fill_n` inside its row and the buffer.
    const int w = std::uniform_int_distribution<int>(width / 40, width / 5)(random);
    const int h = std::uniform_int_distribution<int>(height / 40, height / 5)(random);
    const int left = std::uniform_int_distribution<int>(0, width - w)(random);
    const int top = std::uniform_int_distribution<int>(0, height - h)(random);
    const auto value = static_cast<std::uint8_t>(grey(random));
    for (int y = top; y < top + h; ++y) {
      std::fill_n(picture.grey.begin() + static_cast<std::ptrdiff_t>(y) * width + left, w, value);
    }
  }
  for (std::uint8_t& pixel : picture.grey) pixel = static_cast<std::uint8_t>(std::clamp(pixel + noise(random), 0, 255));
  if (!with_code) return picture;
  const quorvel::QrSymbol symbol = *quorvel::encode_qr_text(kIntroduction);
  // Four light modules on each side form the quiet zone that sets the symbol off from the scene.
  const int modules = symbol.size() + 8;
  // Whole pixels per module keep the edges sharp, but the division rounds down: a 93-module symbol
  // gives 101 modules, so 288 / 101 = 2 pixels (202 high) at height 480 and 648 / 101 = 6 (606
  // high) at 1080. The minimum of 1 keeps the code from vanishing.
  const int scale = std::max(1, height * 6 / 10 / modules);
  const int left = (width - modules * scale) / 2;
  const int top = (height - modules * scale) / 2;
  for (int y = 0; y < modules * scale; ++y) {
    for (int x = 0; x < modules * scale; ++x) {
      // Shifts past the quiet zone: at scale 2, x from 0 to 7 gives -4 to -1, which is drawn
      // light, and x = 8 gives symbol column 0.
      const int mx = x / scale - 4;
      const int my = y / scale - 4;
      const bool dark = mx >= 0 && my >= 0 && mx < symbol.size() && my < symbol.size() && symbol.dark(mx, my);
      // Replaces pixels that already had noise, so noise is added anew; the results, 24 to 36 and
      // 219 to 231, need no clamp.
      picture.grey[static_cast<std::size_t>(top + y) * width + left + x] =
          static_cast<std::uint8_t>((dark ? 30 : 225) + noise(random));
    }
  }
  return picture;
}

// Packs two neighbouring pixels into four bytes that share one chroma pair, so the pixel count
// must be even. Greys 0 and 255 become 16, 128, 235, 128.
std::vector<std::uint8_t> to_yuyv(const Picture& picture) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(picture.grey.size() * 2);
  for (std::size_t i = 0; i < picture.grey.size(); i += 2) {
    // Video-range luma of the grey value, neutral chroma.
    const auto luma = [](std::uint8_t g) { return static_cast<std::uint8_t>(16 + g * 219 / 255); };
    bytes.insert(bytes.end(), {luma(picture.grey[i]), 128, luma(picture.grey[i + 1]), 128});
  }
  return bytes;
}

// A webcam-like JPEG: colour, 4:2:2, quality 85.
std::vector<std::uint8_t> to_mjpeg(const Picture& picture) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(picture.grey.size() * 3);
  for (const std::uint8_t g : picture.grey) rgb.insert(rgb.end(), {g, g, g});
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With `jpeg` null the library allocates the output itself, so the bytes must be copied before
  // `tjFree` releases them.
  tjCompress2(compressor, rgb.data(), picture.width, picture.width * 3, picture.height, TJPF_RGB, &jpeg,
              &size, TJSAMP_422, 85, 0);
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return bytes;
}

struct Timing {
  double grey_ms;
  double search_ms;
  bool decoded;
};

// Both decoders live through all rounds, so state they keep between calls carries over from one
// round to the next.
Timing measure(FrameFormat format, const std::vector<std::uint8_t>& bytes, int width, int height) {
  quorvel::GreyFrameDecoder grey_decoder;
  quorvel::QrDecoder qr_decoder;
  const CameraFrame frame{width, height, format, bytes};
  std::vector<double> grey_times;
  std::vector<double> search_times;
  bool decoded = true;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const quorvel::Result<quorvel::GreyImage> grey = grey_decoder.decode(frame);
    const auto converted = std::chrono::steady_clock::now();
    const auto candidates = qr_decoder.find_candidates(grey->pixels, grey->width, grey->height);
    const bool found = quorvel::first_payload(candidates) == kIntroduction;
    const auto searched = std::chrono::steady_clock::now();
    // One missed round leaves this false for good, so "read" in the table means that all 40 rounds
    // gave the exact text.
    decoded = decoded && found;
    grey_times.push_back(std::chrono::duration<double, std::milli>(converted - start).count());
    search_times.push_back(std::chrono::duration<double, std::milli>(searched - converted).count());
  }
  // Medians: steady figures on a shared machine.
  std::nth_element(grey_times.begin(), grey_times.begin() + kRounds / 2, grey_times.end());
  // Puts the value of rank 20 (counted from 0) at its sorted place, the upper of the two middle
  // ones; the other positions stay unordered, so only that index may be read as a median.
  std::nth_element(search_times.begin(), search_times.begin() + kRounds / 2, search_times.end());
  return {grey_times[kRounds / 2], search_times[kRounds / 2], decoded};
}

}  // namespace

int main() {
  struct Size {
    int width;
    int height;
  };
  const Size sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
  std::printf("Per-frame scan work, median of %d frames, one thread (ms)\n", kRounds);
  std::printf("%-6s %-10s %-8s %8s %10s %8s %10s\n", "format", "size", "code", "grey", "qr search",
              "total", "of 1/30 s");
  bool aim_met = true;
  for (const FrameFormat format : {FrameFormat::Mjpeg, FrameFormat::Yuyv}) {
    for (const Size size : sizes) {
      for (const bool with_code : {true, false}) {
        const Picture picture = make_picture(size.width, size.height, with_code);
        const std::vector<std::uint8_t> bytes =
            format == FrameFormat::Mjpeg ? to_mjpeg(picture) : to_yuyv(picture);
        const Timing t = measure(format, bytes, size.width, size.height);
        const double total = t.grey_ms + t.search_ms;
        const std::string size_text = std::to_string(size.width) + "x" + std::to_string(size.height);
        const char* code = with_code ? (t.decoded ? "read" : "MISSED") : "none";
        std::printf("%-6s %-10s %-8s %8.2f %10.2f %8.2f %9.0f%%\n", quorvel::frame_format_name(format),
                    size_text.c_str(), code, t.grey_ms, t.search_ms, total,
                    100.0 * total / kFramePeriodMs);
        // Each 1080 row, in both formats and with or without a code, must stay within 11.1 ms; a
        // miss changes the last printed line, not the exit code.
        if (size.height == 1080 && total > kFramePeriodMs / 3) aim_met = false;
      }
    }
  }
  std::printf("Aim: 1920x1080 under a third of a frame period (%.1f ms): %s\n", kFramePeriodMs / 3,
              aim_met ? "met" : "not met");
  return 0;
}
