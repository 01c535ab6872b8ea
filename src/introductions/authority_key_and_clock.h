// What every verification of an introduction uses beside the record: the authority's built-in
// public key, the clock, and the test of an identifier that becomes a file name. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "introductions/nyr_introduction.h"

namespace quorvel {

// The built-in authority key decoded from its 44-character base64 text.
Result<PublicKey> introduction_public_key();

// Whole seconds since 1970-01-01 00:00:00 UTC; a clock before then is a Clock error.
Result<std::uint64_t> unix_now();

// Non-empty, only ASCII letters, digits, "-" and "_", and not a Windows device name (CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9 in any letter case), on every platform alike.
bool is_file_name_safe(std::string_view identifier);

}  // namespace quorvel
