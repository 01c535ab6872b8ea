// The QR window of the add-intercom role: the stored introduction's QR code rendered to a BMP
// beside it and shown until the operator closes the window.
#include <system_error>

#include "common/status_output.h"
#include "common/text.h"
#include "operator_introduction/operator_introduction.h"
#include "operator_introduction/qr_bitmap.h"
#include "qr/qr_encoder.h"

namespace quorvel {

namespace {

constexpr std::string_view kWindowTitle = "Quorvel - Scan this QR";

}  // namespace

// Encodes the stored file's exact text, so the scanner receives what is on disk. The bitmap is
// written only after reading, encoding and drawing have all succeeded; a failure before that
// leaves no image behind.
Status display_qr_native(const Platform& platform, const std::filesystem::path& introduction_json) {
  Result<std::string> text = platform.files.read_file(introduction_json);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) {
    return io_error(std::make_error_code(std::errc::illegal_byte_sequence),
                    path_to_utf8(introduction_json));
  }
  const std::filesystem::path bitmap_path = qr_bitmap_path(introduction_json);

  const std::optional<QrSymbol> symbol = encode_qr_text(*text);
  if (!symbol) return message_error("NATIVE_QR_PAYLOAD_TOO_LARGE");
  // Worked out here as well as in qr_bitmap_file, which returns only the bytes, because the window
  // needs the side length. Both start from the same symbol size and therefore agree.
  const Result<QrBitmapGeometry> geometry = qr_bitmap_geometry(symbol->size());
  if (!geometry) return std::unexpected(geometry.error());
  const Result<std::string> bitmap = qr_bitmap_file(*symbol);
  if (!bitmap) return std::unexpected(bitmap.error());
  if (Status written = platform.files.write_new_file(bitmap_path, *bitmap); !written) return written;

  // The callback reports the opening while this call is still blocked. CLOSED is printed only when
  // the call returns success.
  Status shown = platform.user_interface.show_bitmap_window(
      bitmap_path, geometry->side, kWindowTitle, [&platform] {
        platform.status.print("NATIVE_QR_WINDOW=OPEN");
        platform.status.print("BROWSER_REQUIRED=FALSE");
      });
  if (!shown) return shown;
  platform.status.print("NATIVE_QR_WINDOW=CLOSED");
  return {};
}

}  // namespace quorvel
