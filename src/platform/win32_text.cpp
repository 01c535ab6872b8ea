/*
 * Converts text between UTF-8 and UTF-16 and builds errors from Windows codes. Both conversions
 * call the system twice, first to measure and then to fill a string of that size. The error
 * builders get their wording from system_error_text, which itself relies on to_utf8.
 */
#include "platform/win32_text.h"

#include <windows.h>

#include <climits>
#include <system_error>

#include "common/text.h"

namespace quorvel::win32 {

std::wstring to_utf16(std::string_view text) {
  // Valid UTF-8 first, so that the conversion below cannot fail on the content.
  const std::string valid = to_valid_utf8(text);
  // The API takes an int length and treats zero as an error, so empty and oversized text both end
  // here as an empty string.
  if (valid.empty() || valid.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(valid.size());
  // With an explicit length the count includes no terminator, so the string gets exactly the
  // converted characters.
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, valid.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, valid.data(), length, wide.data(), wide_length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int length = static_cast<int>(text.size());
  const int narrow_length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (narrow_length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(narrow_length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), narrow_length, nullptr,
                      nullptr);
  return narrow;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer. Inserts are
  // ignored because no arguments are passed for placeholders such as %1.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, length);
    // System messages usually end in a line break: "Access is denied." followed by CR LF loses
    // both characters here.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    text = to_utf8(message);
  }
  // The message view points into this buffer, so it is freed only after the text has been
  // converted.
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::unexpected<Error> io_error_from_code(unsigned long code, std::string_view context) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  text += system_error_text(code);
  return std::unexpected(Error{ErrorKind::Io, std::move(text),
                               std::error_code(static_cast<int>(code), std::system_category())});
}

std::unexpected<Error> platform_error_from_code(unsigned long code, std::string_view function) {
  // Code 0 would otherwise put the system's success message into an error, so the function's name
  // is used instead; other codes leave the name out.
  if (code == ERROR_SUCCESS) {
    return std::unexpected(Error{ErrorKind::Platform, std::string(function) + " failed", {}});
  }
  return std::unexpected(Error{ErrorKind::Platform, system_error_text(code),
                               std::error_code(static_cast<int>(code), std::system_category())});
}

}  // namespace quorvel::win32
