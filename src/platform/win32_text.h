// Text and error helpers shared by the Win32 platform implementations: UTF-8 to UTF-16 and back
// for the W functions, and the one place where a Windows error code becomes an Error with the
// system's own text. Windows builds only; pure functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel::win32 {

// UTF-16 for a W function; invalid UTF-8 sequences become U+FFFD.
std::wstring to_utf16(std::string_view text);

// UTF-8 of a W function's text; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// The system's message for a Windows error code (FormatMessageW), without the trailing line
// break; "Windows error N" when the system has no text for it.
std::string system_error_text(unsigned long code);

// An Io error for a file operation: "<context>: <system text>", with the Windows error code in
// the system category (80 is ERROR_FILE_EXISTS).
std::unexpected<Error> io_error_from_code(unsigned long code, std::string_view context);

// A Platform error for a window or message-box call: the system text of `code`, or
// "<function> failed" when the call left no error code.
std::unexpected<Error> platform_error_from_code(unsigned long code, std::string_view function);

}  // namespace quorvel::win32
