// The HTTPS client on libcurl with its default verification of the server's certificate and host
// name; a development build also trusts the development CA beside the default roots. The default
// roots are the system's: the CA bundle on Linux, the system's certificate store on Windows.
// Each POST owns its own handle.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "build_settings.h"

namespace quorvel {

namespace {

// libcurl's process-wide state, held by each client: set up before its first handle and released
// with the client, while the program still runs (libcurl counts these calls). Held in a static it
// would be released when the library is unloaded at process exit, after Windows has stopped every
// other thread wherever it was; its socket clean-up (WSACleanup) can then wait forever.
class CurlGlobal {
 public:
  CurlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  ~CurlGlobal() {
    if (code_ == CURLE_OK) curl_global_cleanup();
  }
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

// Windows keeps its trusted roots in its own certificate store rather than in a bundle file.
#ifdef _WIN32
constexpr long kSslOptions = CURLSSLOPT_NATIVE_CA;
#else
constexpr long kSslOptions = 0;
#endif

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Adds the development CA to the trust store that libcurl has already filled with the default
// roots. Only installed in development builds.
CURLcode add_development_ca(CURL*, void* ssl_ctx, void*) {
  const std::string_view pem = build_settings::kDevelopmentCaPem;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (std::unique_ptr<X509, X509Deleter> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    // X509_STORE_add_cert takes its own reference; a certificate already present is fine.
    X509_STORE_add_cert(store, cert.get());
    ++added;
  }
  // The read that ends the loop leaves "no start line" on the thread's error queue; clear it so
  // it cannot be mistaken for a failure of the handshake that follows.
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::unexpected<Error> http_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text += ": ";
    text += detail;
  }
  return fail(ErrorKind::Http, std::move(text));
}

Result<HttpResponse> curl_post_json(const std::string& url, std::string_view json_body) {
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return http_error(CURLE_FAILED_INIT, nullptr);
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return http_error(CURLE_OUT_OF_MEMORY, nullptr);

  char detail[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  // Verification of the peer and its host name stays at libcurl's defaults (on); no timeout is
  // set, so the call waits as long as the connection stays open.
  const auto configure = [&]() -> CURLcode {
    CURLcode code = CURLE_OK;
    if ((code = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail)) != CURLE_OK) return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str())) != CURLE_OK) return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1)) != CURLE_OK)
      return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_POST, 1L)) != CURLE_OK) return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(json_body.size()))) != CURLE_OK)
      return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.data())) != CURLE_OK)
      return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get())) != CURLE_OK) return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body)) != CURLE_OK) return code;
    if ((code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body)) != CURLE_OK) return code;
    if constexpr (kSslOptions != 0) {
      if ((code = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, kSslOptions)) != CURLE_OK) return code;
    }
    if constexpr (build_settings::kDevelopmentBuild) {
      if ((code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_development_ca)) != CURLE_OK)
        return code;
    }
    return code;
  };
  if (const CURLcode code = configure(); code != CURLE_OK) return http_error(code, detail);

  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
    return http_error(code, detail);
  }
  if (const CURLcode code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
      code != CURLE_OK) {
    return http_error(code, detail);
  }
  return response;
}

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> post_json(const std::string& url, std::string_view json_body) override {
    if (global_.code() != CURLE_OK) return http_error(global_.code(), nullptr);
    return curl_post_json(url, json_body);
  }

 private:
  CurlGlobal global_;
};

}  // namespace

std::unique_ptr<HttpClient> make_system_http_client() { return std::make_unique<CurlHttpClient>(); }

}  // namespace quorvel
