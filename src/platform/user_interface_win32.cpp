#include <windows.h>

#include "platform/user_interface.h"
#include "platform/win32_text.h"

namespace quorvel {

namespace {

// LoadImageW: read the BMP file itself, as a DIB section (0x2010).
constexpr UINT kLoadBitmapFlags = LR_LOADFROMFILE | LR_CREATEDIBSECTION;
static_assert(kLoadBitmapFlags == 0x2010);

// A static control used as the top-level window: visible, overlapped window (caption, system
// menu, sizing border, minimise and maximise boxes), showing a bitmap, centred (0x10CF020E).
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_OVERLAPPEDWINDOW | SS_BITMAP | SS_CENTERIMAGE;
static_assert(kWindowStyle == 0x10CF020E);

// Yes and No buttons, question-mark icon, brought to the foreground (0x10024).
constexpr UINT kConsentBoxType = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND;
static_assert(kConsentBoxType == 0x10024);

static_assert(STM_SETIMAGE == 0x0172 && IMAGE_BITMAP == 0 && SW_SHOW == 5);

// Owns the loaded bitmap and deletes it on every way out.
class OwnedBitmap {
 public:
  explicit OwnedBitmap(HANDLE bitmap) : bitmap_(bitmap) {}
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  ~OwnedBitmap() {
    if (bitmap_ != nullptr) DeleteObject(static_cast<HGDIOBJ>(bitmap_));
  }
  HANDLE get() const { return bitmap_; }

 private:
  HANDLE bitmap_;
};

class Win32UserInterface final : public UserInterface {
 public:
  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title, const std::function<void()>& on_open) override {
    const OwnedBitmap bitmap(
        LoadImageW(nullptr, bitmap_path.c_str(), IMAGE_BITMAP, 0, 0, kLoadBitmapFlags));
    if (bitmap.get() == nullptr)
      return win32::platform_error_from_code(GetLastError(), "LoadImageW");

    const std::wstring wide_title = win32::to_utf16(title);
    const HWND window =
        CreateWindowExW(0, L"STATIC", wide_title.c_str(), kWindowStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, side + 32, side + 72, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr)
      return win32::platform_error_from_code(GetLastError(), "CreateWindowExW");

    SendMessageW(window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap.get()));
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    if (on_open) on_open();

    // Closing the window destroys it; a quit message ends the loop too and leaves the window
    // to the end of the process.
    MSG message;
    while (IsWindow(window)) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) return win32::platform_error_from_code(GetLastError(), "GetMessageW");
      if (got == 0) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return {};
  }

  int ask_yes_no(std::string_view caption, std::string_view text) override {
    const std::wstring wide_caption = win32::to_utf16(caption);
    const std::wstring wide_text = win32::to_utf16(text);
    return MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), kConsentBoxType);
  }
};

}  // namespace

std::unique_ptr<UserInterface> make_system_user_interface() {
  return std::make_unique<Win32UserInterface>();
}

}  // namespace quorvel
