// The capture loop of the scan. Part of the scan module with the decoders it drives; the helpers
// around it (camera_scan.cpp) stay in the program.
#include <memory>
#include <optional>
#include <thread>

#include "common/status_output.h"
#include "operator_introduction/camera_scan.h"
#include "platform/grey_frame.h"
#include "qr/qr_decoder.h"

namespace quorvel {

Result<std::string> capture_qr_payload(CameraProvider& cameras, const ScanTiming& timing) {
  Result<std::unique_ptr<Camera>> opened = cameras.open(0);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<Camera> camera = std::move(*opened);
  print_status("CAMERA_STREAM_OPEN=PASS");

  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  const QrDecoder decoder;
  GreyFrameDecoder grey_decoder;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return message_error("QR_SCAN_TIMEOUT");
    const Result<std::optional<CameraFrame>> frame = camera->next_frame(deadline);
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) continue;  // no frame before the deadline: the test above ends the scan
    Result<GreyImage> grey = grey_decoder.decode(**frame);
    if (!grey) return std::unexpected(grey.error());
    const std::vector<QrCandidate> candidates =
        decoder.find_candidates(grey->pixels, grey->width, grey->height);
    if (std::optional<std::string> payload = first_payload(candidates)) {
      print_status("QR_PAYLOAD_DECODED=PASS");
      return std::move(*payload);  // the frame, decoders and camera are released here
    }
    std::this_thread::sleep_for(timing.pause);
  }
}

}  // namespace quorvel
