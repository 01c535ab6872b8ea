// The camera scan as the roles reach it: camera 0 read frame after frame until a QR code decodes
// or the time limit passes. Implementation: scan/qr_capture.cpp (in the module quorvel-scan).
// Blocking; one thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/status_output.h"
#include "platform/camera.h"

namespace quorvel {

struct ScanTiming {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(120);  // from stream open
  std::chrono::steady_clock::duration pause =
      std::chrono::milliseconds(40);  // after a frame without a payload
};

class QrScanner {
 public:
  virtual ~QrScanner() = default;
  // Prints "CAMERA_STREAM_OPEN=PASS" once camera 0's stream is open and "QR_PAYLOAD_DECODED=PASS"
  // once a payload has been read, and returns that payload. "QR_SCAN_TIMEOUT" when the deadline
  // is reached before a frame; camera failures pass through. The camera is released before this
  // returns, on every path.
  virtual Result<std::string> capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                                 const ScanTiming& timing) = 0;
};

// The scanner with this build's QR decoder and grey conversion.
std::unique_ptr<QrScanner> make_qr_scanner();

}  // namespace quorvel
