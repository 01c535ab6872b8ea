// An HTTP client that answers from a script instead of the network and keeps the requests it was
// given. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/http_client.h"

namespace quorvel::testing {

struct HttpRequest {
  std::string url;
  std::string body;
};

class FakeHttpClient final : public HttpClient {
 public:
  // What every POST returns: a response or a transport failure.
  Result<HttpResponse> answer = fail(ErrorKind::Http, "no answer set in this test");
  std::vector<HttpRequest> requests;

  Result<HttpResponse> post_json(const std::string& url, std::string_view json_body) override {
    requests.push_back({url, std::string(json_body)});
    return answer;
  }
};

}  // namespace quorvel::testing
