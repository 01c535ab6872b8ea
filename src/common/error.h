// Error values of the console: every operation returns its value or an Error, which travels up
// unchanged to the role handler and the front end's final report. Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

// What produced the error. `Other` is a message error: its whole payload is one upper-case code,
// sometimes with a colon and a detail ("INTRODUCTION_HTTP_ERROR:404:not found").
enum class ErrorKind {
  Other,
  Io,        // file system and standard streams; the message carries the OS text
  Json,      // JSON reader: the problem with line and column
  Http,      // HTTP client
  WebRtc,    // peer-connection stack
  Camera,    // camera capture and frame decoding
  Platform,  // window, message box and other OS user-interface services
  Clock,     // system clock before 1970
  Base64,    // base64 decoder
  Opus,      // libopus
  Join,      // a spawned task that could not be joined
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  // For Io errors: the OS error code, so callers and tests can tell "already exists" apart.
  std::error_code code{};

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A message error: kind Other with the given code text.
inline std::unexpected<Error> message_error(std::string text) {
  return std::unexpected(Error{ErrorKind::Other, std::move(text), {}});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected(Error{kind, std::move(text), {}});
}

// An Io error from an OS error code, e.g. "t6v-offer.json: No such file or directory".
std::unexpected<Error> io_error(const std::error_code& code, std::string_view context);

std::string_view error_kind_name(ErrorKind kind);

// The diagnostic rendering of the final report: the kind name and the quoted, escaped message,
// e.g. Other("ROLE_REQUIRED"); Io errors also name the OS error kind and number.
std::string render_diagnostic(const Error& error);

// The message between double quotes with ", \, LF, CR, TAB and NUL escaped and every other
// non-printable character written as \u{HEX}.
std::string quote_message(std::string_view message);

}  // namespace quorvel
