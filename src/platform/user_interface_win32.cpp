#include <windows.h>

#include <algorithm>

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

// The program is per-monitor DPI aware (its manifest), so Windows shows the bitmap pixel for
// pixel instead of stretching it by 1.25 or 1.5, which would blur the module edges an intercom's
// camera reads. On a display of twice the standard density or more the bitmap is enlarged by a
// whole factor, so each module is still a whole number of physical pixels.
int whole_scale(UINT dpi) { return std::max(1, static_cast<int>(dpi / USER_DEFAULT_SCREEN_DPI)); }

// A copy of the bitmap `scale` times as large, each pixel a square of scale x scale pixels.
HANDLE enlarged_bitmap(HANDLE source, int side, int scale) {
  const int large = side * scale;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = large;
  info.bmiHeader.biHeight = large;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (target == nullptr) return nullptr;
  HDC source_dc = CreateCompatibleDC(nullptr);
  HDC target_dc = CreateCompatibleDC(nullptr);
  bool drawn = false;
  if (source_dc != nullptr && target_dc != nullptr) {
    const HGDIOBJ old_source = SelectObject(source_dc, static_cast<HGDIOBJ>(source));
    const HGDIOBJ old_target = SelectObject(target_dc, target);
    SetStretchBltMode(target_dc, COLORONCOLOR);
    drawn = StretchBlt(target_dc, 0, 0, large, large, source_dc, 0, 0, side, side, SRCCOPY) != 0;
    SelectObject(source_dc, old_source);
    SelectObject(target_dc, old_target);
  }
  if (source_dc != nullptr) DeleteDC(source_dc);
  if (target_dc != nullptr) DeleteDC(target_dc);
  if (!drawn) {
    DeleteObject(target);
    return nullptr;
  }
  return target;
}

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

    // The window's size above is for the standard density; its frame and caption grow with the
    // display's, and the bitmap by a whole factor.
    const UINT dpi = GetDpiForWindow(window);
    const int scale = whole_scale(dpi);
    const OwnedBitmap enlarged(scale > 1 ? enlarged_bitmap(bitmap.get(), side, scale) : nullptr);
    if (scale > 1 && enlarged.get() == nullptr) {
      const DWORD code = GetLastError();
      DestroyWindow(window);
      return win32::platform_error_from_code(code, "StretchBlt");
    }
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
      const int shown = side * scale;
      SetWindowPos(window, nullptr, 0, 0, shown + MulDiv(32, dpi, USER_DEFAULT_SCREEN_DPI),
                   shown + MulDiv(72, dpi, USER_DEFAULT_SCREEN_DPI),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const HANDLE shown_bitmap = scale > 1 ? enlarged.get() : bitmap.get();
    SendMessageW(window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(shown_bitmap));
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
