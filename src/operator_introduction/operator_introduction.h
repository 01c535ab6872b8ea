// The operator's side of the contact exchange: showing the own introduction as a QR code in a
// native window, and scanning an intercom's QR code with the camera. Blocking; runs on the front
// end's task (window, message loop, camera and consent box all stay on that thread).
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>

#include "common/error.h"
#include "platform/platform.h"

namespace quorvel {

// Renders the stored introduction file's QR code to <name>.native-qr.bmp beside it and shows it
// until the operator closes the window.
Status display_qr_native(const Platform& platform, const std::filesystem::path& introduction_json);

// Scans a QR code from camera 0, stores it in the inbound store, verifies it, asks the operator
// and accepts or declines.
Status scan_intercom(const Platform& platform);

// The handlers of the roles "add-intercom" and "scan-intercom".
asio::awaitable<Status> run_add_intercom_role(const Platform& platform);
Status run_scan_intercom_role(const Platform& platform);

}  // namespace quorvel
