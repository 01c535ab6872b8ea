// The HTTPS client the introduction client posts with: one POST of a JSON body, the server's
// certificate and host name verified. Implementation: http_client_curl.cpp (libcurl, in the
// module quorvel-https); a development build also trusts the development CA beside the default
// roots. Blocking; any thread may call it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quorvel {

struct HttpResponse {
  long status = 0;
  std::string body;  // the raw bytes as received
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POSTs `json_body` to `url` with Content-Type "application/json". Any answer, whatever its
  // status, is a response; a transport failure (name resolution, connection, TLS, transfer) is an
  // Http error carrying the client's own text.
  virtual Result<HttpResponse> post_json(const std::string& url, std::string_view json_body) = 0;
};

// The HTTPS client of this platform.
std::unique_ptr<HttpClient> make_system_http_client();

}  // namespace quorvel
