/*
 * Opens camera 0 and loops over its frames, turning each to grey and searching it, until a
 * payload, an error or the deadline ends the scan. The scanner class only forwards to this loop.
 * Both decoders live outside the loop, because the QR decoder counts frames to choose its passes.
 */
#include "scan/qr_capture.h"

#include <memory>
#include <optional>
#include <thread>

#include "common/status_output.h"
#include "scan/grey_frame.h"
#include "scan/qr_decoder.h"

namespace quorvel {

Result<std::string> capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                       const ScanTiming& timing) {
  Result<std::unique_ptr<Camera>> opened = cameras.open(0);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<Camera> camera = std::move(*opened);
  status.print("CAMERA_STREAM_OPEN=PASS");

  // Counted from here, so the time spent opening the camera does not shorten the scan.
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  QrDecoder decoder;  // its passes take turns from frame to frame
  GreyFrameDecoder grey_decoder;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return message_error("QR_SCAN_TIMEOUT");
    const Result<std::optional<CameraFrame>> frame = camera->next_frame(deadline);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) continue;  // no frame before the deadline: the test above ends the scan
    Result<GreyImage> grey = grey_decoder.decode(**frame);
    // A frame that cannot be decoded ends the whole scan; it is not skipped.
    if (!grey) return std::unexpected(grey.error());
    const std::vector<QrCandidate> candidates =
        decoder.find_candidates(grey->pixels, grey->width, grey->height);
    if (std::optional<std::string> payload = first_payload(candidates)) {
      status.print("QR_PAYLOAD_DECODED=PASS");
      return std::move(*payload);  // the frame, decoders and camera are released here
    }
    // The pause ignores the deadline, so the timeout may be reported up to about one pause late.
    std::this_thread::sleep_for(timing.pause);
  }
}

namespace {

class CameraQrScanner final : public QrScanner {
 public:
  Result<std::string> capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                         const ScanTiming& timing) override {
    // The qualified name is needed: unqualified, the call would find this member and recurse.
    return quorvel::capture_qr_payload(cameras, status, timing);
  }
};

}  // namespace

std::unique_ptr<QrScanner> make_qr_scanner() { return std::make_unique<CameraQrScanner>(); }

}  // namespace quorvel
