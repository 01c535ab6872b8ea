// Runs one operation of the console's Win32 platform layer per invocation, so that the Wine test
// can drive the real window, message box, environment, file and camera calls from outside and check
// what they did. Output is status lines on standard output; a failed operation prints the
// error's kind, code and text and exits with 1.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// COM after windows.h.
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "operator_introduction/qr_bitmap.h"
#include "platform/camera.h"
#include "platform/camera_media_foundation_win32.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"
#include "platform/win32_text.h"
#include "qr/qr_encoder.h"

namespace {

using namespace quorvel;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int report(const Error& error) {
  print_line("ERROR_KIND=" + std::string(error_kind_name(error.kind)));
  print_line("ERROR_CODE=" + std::to_string(error.code.value()));
  print_line("ERROR_TEXT=" + error.message);
  return 1;
}

int report(const Status& status) {
  if (!status) return report(status.error());
  print_line("RESULT=PASS");
  return 0;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string hex32(unsigned long value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
  return buffer;
}

// The facts about the shown window that the caller checks: class, styles, outer size, bitmap.
void describe_window(HWND window) {
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  print_line("WINDOW_CLASS=" + win32::to_utf8(class_name));
  print_line("WINDOW_STYLE=" +
             hex32(static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE))));
  print_line("WINDOW_EXSTYLE=" +
             hex32(static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE))));
  RECT rect{};
  GetWindowRect(window, &rect);
  print_line("WINDOW_SIZE=" + std::to_string(rect.right - rect.left) + "x" +
             std::to_string(rect.bottom - rect.top));
  const auto image = reinterpret_cast<HGDIOBJ>(SendMessageW(window, STM_GETIMAGE, IMAGE_BITMAP, 0));
  BITMAP bitmap{};
  if (image != nullptr && GetObjectW(image, sizeof bitmap, &bitmap) == sizeof bitmap) {
    print_line("WINDOW_BITMAP=" + std::to_string(bitmap.bmWidth) + "x" +
               std::to_string(bitmap.bmHeight) + "x" + std::to_string(bitmap.bmBitsPixel));
  } else {
    print_line("WINDOW_BITMAP=NONE");
  }
}

struct QuitRequest {
  DWORD thread_id;
  DWORD delay_ms;
};

// A second thread that posts a quit message to the window's thread after a pause.
DWORD WINAPI post_quit_later(void* parameter) {
  const auto* request = static_cast<const QuitRequest*>(parameter);
  Sleep(request->delay_ms);
  PostThreadMessageW(request->thread_id, WM_QUIT, 0, 0);
  return 0;
}

int show_window(const std::string& bitmap, int side, std::optional<DWORD> quit_after_ms) {
  const std::string title = "Quorvel - Scan this QR";
  HWND window = nullptr;
  QuitRequest quit{GetCurrentThreadId(), quit_after_ms.value_or(0)};
  HANDLE quit_thread = nullptr;
  const Status shown =
      make_system_user_interface()->show_bitmap_window(path_from_utf8(bitmap), side, title, [&] {
        window = FindWindowW(L"Static", win32::to_utf16(title).c_str());
        describe_window(window);
        print_line("NATIVE_QR_WINDOW=OPEN");
        if (quit_after_ms)
          quit_thread = CreateThread(nullptr, 0, post_quit_later, &quit, 0, nullptr);
      });
  if (quit_thread != nullptr) {
    WaitForSingleObject(quit_thread, INFINITE);
    CloseHandle(quit_thread);
  }
  if (!shown) return report(shown.error());
  print_line("NATIVE_QR_WINDOW=CLOSED");
  print_line(std::string("WINDOW_EXISTS_AFTER=") + (IsWindow(window) ? "TRUE" : "FALSE"));
  return 0;
}

// What a second thread sees of the consent box while it is open.
struct BoxObservation {
  std::wstring caption;
  std::atomic<bool> box_closed{false};
  bool found = false;
  bool foreground = false;
  std::string text;
  std::string buttons;  // control ids of the buttons, in order, e.g. "6,7"
  std::string icon = "NONE";
};

BOOL CALLBACK observe_box_control(HWND control, LPARAM parameter) {
  auto& seen = *reinterpret_cast<BoxObservation*>(parameter);
  wchar_t class_name[64] = {};
  GetClassNameW(control, class_name, 64);
  if (CompareStringOrdinal(class_name, -1, L"Button", -1, TRUE) == CSTR_EQUAL) {
    if (!seen.buttons.empty()) seen.buttons += ",";
    seen.buttons += std::to_string(GetDlgCtrlID(control));
  } else if (CompareStringOrdinal(class_name, -1, L"Static", -1, TRUE) == CSTR_EQUAL) {
    if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      const auto icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
      seen.icon = icon == LoadIconW(nullptr, IDI_QUESTION) ? "QUESTION" : "OTHER";
    } else {
      std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
      text.resize(
          static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
      seen.text = win32::to_utf8(text);
    }
  }
  return TRUE;
}

DWORD WINAPI observe_box(void* parameter) {
  auto& seen = *static_cast<BoxObservation*>(parameter);
  while (!seen.found && !seen.box_closed) {
    Sleep(100);
    const HWND box = FindWindowW(L"#32770", seen.caption.c_str());
    if (box == nullptr || !IsWindowVisible(box)) continue;
    seen.found = true;
    // The window manager may take a moment to hand over the focus.
    for (int wait = 0; wait < 50 && !seen.foreground && !seen.box_closed; ++wait) {
      seen.foreground = GetForegroundWindow() == box;
      if (!seen.foreground) Sleep(100);
    }
    EnumChildWindows(box, observe_box_control, reinterpret_cast<LPARAM>(&seen));
  }
  return 0;
}

int ask(const std::string& caption, const std::string& text) {
  BoxObservation seen;
  seen.caption = win32::to_utf16(caption);
  const HANDLE observer = CreateThread(nullptr, 0, observe_box, &seen, 0, nullptr);
  const int answer = make_system_user_interface()->ask_yes_no(caption, text);
  seen.box_closed = true;
  if (observer != nullptr) {
    WaitForSingleObject(observer, INFINITE);
    CloseHandle(observer);
  }
  if (seen.found) {
    print_line("BOX_TEXT_HEX=" + to_hex(seen.text));
    print_line("BOX_BUTTONS=" + seen.buttons);
    print_line("BOX_ICON=" + seen.icon);
    print_line(std::string("BOX_FOREGROUND=") + (seen.foreground ? "TRUE" : "FALSE"));
  }
  print_line("ANSWER=" + std::to_string(answer));
  return 0;
}

// A QR symbol from rows of '1' (dark) and '0' (light), one line per row.
std::optional<QrSymbol> parse_modules(std::string_view text) {
  std::vector<bool> modules;
  int size = 0;
  int rows = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view row = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (rows == 0) size = static_cast<int>(row.size());
    if (static_cast<int>(row.size()) != size) return std::nullopt;
    for (const char c : row) {
      if (c != '0' && c != '1') return std::nullopt;
      modules.push_back(c == '1');
    }
    ++rows;
  }
  if (size == 0 || rows != size) return std::nullopt;
  return QrSymbol((size - 17) / 4, size, std::move(modules));
}

// Renders the symbol's bitmap with the console's BMP writer and writes it as a new file beside
// the introduction file, as the QR window does before it shows it.
int write_qr_bitmap(const std::string& modules_file, const std::string& introduction_json) {
  FileSystem& files = system_file_system();
  const Result<std::string> rows = files.read_file(path_from_utf8(modules_file));
  if (!rows) return report(rows.error());
  const std::optional<QrSymbol> symbol = parse_modules(*rows);
  if (!symbol) return 2;
  const Result<QrBitmapGeometry> geometry = qr_bitmap_geometry(symbol->size());
  if (!geometry) return report(geometry.error());
  const Result<std::string> bytes = qr_bitmap_file(*symbol);
  if (!bytes) return report(bytes.error());
  const std::filesystem::path bitmap = qr_bitmap_path(path_from_utf8(introduction_json));
  if (const Status written = files.write_new_file(bitmap, *bytes); !written) {
    return report(written.error());
  }
  print_line("BITMAP_PATH=" + path_to_utf8(bitmap));
  print_line("SIDE=" + std::to_string(geometry->side));
  return 0;
}

// The handles this process holds, found by asking about each possible handle value (the
// count the system reports is not kept by every Windows implementation).
int open_handles() {
  int count = 0;
  for (std::uintptr_t value = 4; value < 65536; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

const char* format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::Mjpeg:
      return "mjpeg";
    case FrameFormat::Yuyv:
      return "yuyv";
    case FrameFormat::Nv12:
      return "nv12";
    case FrameFormat::Gray:
      return "gray";
    case FrameFormat::RawRgb:
      return "rgb";
    case FrameFormat::RawBgr:
      return "bgr";
  }
  return "?";
}

// Opens camera 0 `attempts` times, as the scan does, taking one frame from each open camera.
// Prints the frame's size and format, or the last error, and what the process holds after the
// first and after the last attempt (handles, and whether COM was left initialised on this
// thread), so a leak on any path shows.
int camera_command(int attempts) {
  std::optional<Error> last_error;
  int handles_first = 0;
  for (int i = 0; i < attempts; ++i) {
    Result<std::unique_ptr<Camera>> camera = open_media_foundation_camera(0);
    if (!camera) {
      last_error = camera.error();
    } else {
      const Result<std::optional<CameraFrame>> frame =
          (*camera)->next_frame(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      if (!frame) {
        last_error = frame.error();
      } else if (!*frame) {
        print_line("FRAME=NONE");
      } else {
        print_line("FRAME=" + std::to_string((*frame)->width) + "x" +
                   std::to_string((*frame)->height) + " " + format_name((*frame)->format) + " " +
                   std::to_string((*frame)->bytes.size()));
      }
    }
    if (i == 0) handles_first = open_handles();
  }
  const int handles_last = open_handles();
  print_line("HANDLES_FIRST=" + std::to_string(handles_first));
  print_line("HANDLES_LAST=" + std::to_string(handles_last));
  // S_OK only when no earlier initialisation is still in force on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  print_line(std::string("COM_LEFT_INITIALISED=") + (com == S_OK ? "FALSE" : "TRUE"));
  if (SUCCEEDED(com)) CoUninitialize();
  if (last_error) return report(*last_error);
  return 0;
}

int local_data_root_command(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "--set") {
    SetEnvironmentVariableW(L"LOCALAPPDATA", win32::to_utf16(args[1]).c_str());
  } else if (!args.empty() && args[0] == "--unset") {
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  }
  const Result<std::filesystem::path> root = local_data_root(process_environment());
  if (!root) return report(root.error());
  print_line("LOCAL_DATA_ROOT=" + path_to_utf8(*root));
  return 0;
}

// Reads the file while this process holds it open for writing with read sharing, as an editor
// or a sync client does. A reader allowing only other readers is refused meanwhile
// (HELD_READ_SHARING_ONLY gives its Windows error), so the environment is seen to enforce sharing.
int read_held(const std::string& name) {
  const std::wstring path = win32::to_utf16(name);
  const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer == INVALID_HANDLE_VALUE)
    return report(win32::io_error_from_code(GetLastError(), name).error());
  const HANDLE narrow_reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  print_line("HELD_READ_SHARING_ONLY=" +
             std::to_string(narrow_reader == INVALID_HANDLE_VALUE ? GetLastError() : 0));
  if (narrow_reader != INVALID_HANDLE_VALUE) CloseHandle(narrow_reader);
  const Result<std::string> content = system_file_system().read_file(path_from_utf8(name));
  CloseHandle(writer);
  if (!content) return report(content.error());
  print_line("CONTENT_HEX=" + to_hex(*content));
  return 0;
}

// Opens the library NAME beside this program, as the console opens its modules, and prints the
// two numbers its exported SYMBOL starts with.
int load_module(const std::string& name, const std::string& symbol) {
  const Result<std::filesystem::path> folder = program_folder();
  if (!folder) return report(folder.error());
  print_line("PROGRAM_FOLDER=" + path_to_utf8(*folder));
  const Result<DynamicLibrary> library = open_dynamic_library(*folder / path_from_utf8(name));
  if (!library) return report(library.error());
  const Result<const void*> table = find_dynamic_symbol(*library, symbol);
  if (!table) return report(table.error());
  const auto* numbers = static_cast<const unsigned*>(*table);
  print_line("TABLE=" + std::to_string(numbers[0]) + "," + std::to_string(numbers[1]));
  return 0;
}

int run(const std::vector<std::string>& args) {
  const auto argument = [&](size_t i) -> std::string { return i < args.size() ? args[i] : ""; };
  const std::string command = argument(0);
  FileSystem& files = system_file_system();
  if (command == "data-root") {
    return local_data_root_command(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (command == "getenv" && args.size() == 2) {
    const std::optional<std::string> value = process_environment().get(args[1]);
    print_line(value ? "VALUE=" + *value : "UNSET");
    return 0;
  }
  if (command == "mkdir" && args.size() == 2) {
    return report(files.create_directories(path_from_utf8(args[1])));
  }
  if ((command == "write-new" || command == "replace") && args.size() == 3) {
    const std::optional<std::string> bytes = from_hex(args[2]);
    if (!bytes) return 2;
    const std::filesystem::path path = path_from_utf8(args[1]);
    return report(command == "write-new" ? files.write_new_file(path, *bytes)
                                         : files.replace_file(path, *bytes));
  }
  if (command == "read" && args.size() == 2) {
    const Result<std::string> content = files.read_file(path_from_utf8(args[1]));
    if (!content) return report(content.error());
    print_line("CONTENT_HEX=" + to_hex(*content));
    return 0;
  }
  if (command == "read-held" && args.size() == 2) return read_held(args[1]);
  if (command == "write-qr-bitmap" && args.size() == 3) return write_qr_bitmap(args[1], args[2]);
  if (command == "window" && (args.size() == 3 || args.size() == 4)) {
    std::optional<DWORD> quit_after;
    if (args.size() == 4) quit_after = static_cast<DWORD>(std::stoul(args[3]));
    return show_window(args[1], std::stoi(args[2]), quit_after);
  }
  if (command == "ask" && args.size() == 3) return ask(args[1], args[2]);
  if (command == "camera" && args.size() == 2) return camera_command(std::stoi(args[1]));
  if (command == "load-module" && args.size() == 3) return load_module(args[1], args[2]);
  std::fputs(
      "usage: quorvel-win32-platform-driver data-root [--set VALUE | --unset] | getenv NAME |\n"
      "  mkdir PATH | write-new PATH HEX | replace PATH HEX | read PATH | read-held PATH |\n"
      "  write-qr-bitmap MODULES_FILE INTRODUCTION_JSON |\n"
      "  window BMP SIDE [QUIT_AFTER_MS] | ask CAPTION TEXT | camera ATTEMPTS |\n"
      "  load-module NAME SYMBOL\n",
      stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Status lines end in a bare line feed, as on the console's other platforms.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quorvel::win32::to_utf8(argv[i]));
  return run(args);
}
