// The capture loop of the scan: camera 0 frame after frame, each decoded to grey and searched for
// QR codes with one decoder, until a payload is read or the deadline passes (QrScanner of
// platform/qr_scanner.h, made by make_qr_scanner). Blocking; one thread.
#pragma once

#include <string>

#include "common/error.h"
#include "common/status_output.h"
#include "platform/camera.h"
#include "platform/qr_scanner.h"

namespace quorvel {

// What QrScanner::capture_qr_payload does, on these cameras and this sink.
Result<std::string> capture_qr_payload(CameraProvider& cameras, StatusSink& status,
                                       const ScanTiming& timing = {});

}  // namespace quorvel
