// The console's HTTPS client: one POST of a JSON body on libcurl with its default verification of
// the server's certificate and host name. A development build also trusts the development CA,
// beside the default roots. Blocking; each call owns its own handle, so any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

struct HttpResponse {
  long status = 0;
  std::string body;  // the raw bytes as received
};

// POSTs `json_body` to `url` with Content-Type "application/json". Any answer, whatever its
// status, is a response; a transport failure (name resolution, connection, TLS, transfer) is an
// Http error carrying the client's own text.
Result<HttpResponse> post_json(const std::string& url, std::string_view json_body);

}  // namespace quorvel
