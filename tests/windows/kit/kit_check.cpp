// Checks the Windows dependency kit from inside a Windows program (run under Wine by
// scripts/windows/check_kit.sh): every library the console takes from the kit links, loads and
// does its job. Prints one PASS or FAIL line per check; the exit status is the number of failures.
//
// GStreamer's plugins are found the way the console finds them: from the folder "gstreamer-1.0"
// beside the program, with a registry file of the program's own, set before gst_init and without
// the plugin scanner program.
// winsock2.h before windows.h, as libcurl's headers need.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>
#include <gst/gst.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <qrcodegen/qrcodegen.hpp>
#include <turbojpeg.h>
#include <zbar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

void report(bool passed, const std::string& what) {
  std::printf("%s %s\n", passed ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!passed) ++failures;
}

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

void check_gstreamer() {
  const std::wstring folder = program_folder();
  SetEnvironmentVariableW(L"GST_PLUGIN_SYSTEM_PATH", (folder + L"\\gstreamer-1.0").c_str());
  SetEnvironmentVariableW(L"GST_PLUGIN_PATH", nullptr);
  SetEnvironmentVariableW(L"GST_REGISTRY", (folder + L"\\gstreamer-registry.bin").c_str());
  SetEnvironmentVariableW(L"GST_REGISTRY_FORK", L"no");

  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    report(false, std::string("gst_init: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return;
  }
  report(true, std::string("gst_init (") + gst_version_string() + ")");

  // The elements a call needs: webrtcbin and what it creates inside, the application's ends,
  // and Opus for tests that encode inside GStreamer.
  static const std::array<const char*, 20> elements = {
      "webrtcbin",       "nicesrc",   "nicesink", "dtlssrtpenc", "dtlssrtpdec",
      "srtpenc",         "srtpdec",   "sctpenc",  "sctpdec",     "rtpbin",
      "rtpjitterbuffer", "rtpfunnel", "funnel",   "queue",       "appsrc",
      "appsink",         "opusenc",   "opusdec",  "rtpopuspay",  "rtpopusdepay"};
  for (const char* name : elements) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) {
      report(false, std::string("element ") + name + " not found");
      continue;
    }
    const gchar* plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory));
    report(true, std::string("element ") + name + " (plugin " + (plugin ? plugin : "?") + ")");
    gst_object_unref(factory);
  }

  // webrtcbin reaching READY has created its ICE agent (libnice) and transports.
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  bool ready = webrtc && gst_element_set_state(webrtc, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
  report(ready, "webrtcbin created and brought to READY");
  if (webrtc) {
    gst_element_set_state(webrtc, GST_STATE_NULL);
    gst_object_unref(webrtc);
  }
}

std::vector<unsigned char> from_hex(const char* hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

bool ed25519_verifies(const std::vector<unsigned char>& key, const std::vector<unsigned char>& message,
                      const std::vector<unsigned char>& signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

void check_openssl() {
  // RFC 8032, section 7.1, test 2.
  const auto key = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const auto message = from_hex("72");
  auto signature = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  report(ed25519_verifies(key, message, signature),
         std::string("Ed25519 verifies the RFC 8032 vector (") + OpenSSL_version(OPENSSL_VERSION) + ")");
  signature[10] ^= 0x01;
  report(!ed25519_verifies(key, message, signature), "Ed25519 refuses the vector with one bit changed");

  // OpenSSL reads openssl.cnf and loads provider modules from compiled-in folders: they must be
  // folders only an administrator can write, never a build machine's path that would land under
  // C:\ (where any user can create folders).
  for (int which : {OPENSSL_DIR, OPENSSL_MODULES_DIR}) {
    const std::string dir = OpenSSL_version(which);
    report(dir.find("\"C:/Program Files/") != std::string::npos, "OpenSSL folder " + dir);
  }
}

void check_qr() {
  // UTF-8 beyond ASCII: the decoder must return the exact bytes.
  const std::string payload = "quorvel kit check: intercom-\xe6\x9d\xb1\xe4\xba\xac-\xc3\xa9";
  const qrcodegen::QrCode code = qrcodegen::QrCode::encodeBinary(
      std::vector<std::uint8_t>(payload.begin(), payload.end()), qrcodegen::QrCode::Ecc::MEDIUM);
  const int scale = 4, quiet = 4, side = (code.getSize() + 2 * quiet) * scale;
  std::vector<unsigned char> grey(static_cast<size_t>(side) * side, 255);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (code.getModule(x / scale - quiet, y / scale - quiet)) grey[static_cast<size_t>(y) * side + x] = 0;
    }
  }
  report(true, "qrcodegen encoded " + std::to_string(payload.size()) + " bytes at version " +
                   std::to_string(code.getVersion()));

  using namespace zbar;  // zbar.h puts its C interface in this namespace for C++
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, side, side);
  zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  const int found = zbar_scan_image(scanner, image);
  std::string decoded;
  if (const zbar_symbol_t* symbol = found > 0 ? zbar_image_first_symbol(image) : nullptr) {
    decoded.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  report(decoded == payload, "zbar decoded the generated QR code to the same " +
                                 std::to_string(payload.size()) + " bytes (found " +
                                 std::to_string(found) + " symbol(s), " +
                                 std::to_string(decoded.size()) + " bytes)");
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
}

void check_turbojpeg() {
  const int width = 64, height = 48;
  std::vector<unsigned char> grey(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) grey[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(x * 4);
  }
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  tjhandle compressor = tjInitCompress();
  bool encoded = compressor && tjCompress2(compressor, grey.data(), width, 0, height, TJPF_GRAY, &jpeg,
                                           &jpeg_size, TJSAMP_GRAY, 95, 0) == 0;
  tjDestroy(compressor);

  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  std::vector<unsigned char> decoded(grey.size());
  tjhandle decompressor = tjInitDecompress();
  bool ok = encoded && decompressor &&
            tjDecompressHeader3(decompressor, jpeg, jpeg_size, &w, &h, &subsampling, &colorspace) == 0 &&
            w == width && h == height &&
            tjDecompress2(decompressor, jpeg, jpeg_size, decoded.data(), width, 0, height, TJPF_GRAY, 0) == 0;
  int worst = 0;
  for (size_t i = 0; ok && i < grey.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - grey[i]));
  ok = ok && worst <= 8;
  tjDestroy(decompressor);
  tjFree(jpeg);
  report(ok, "TurboJPEG decoded a " + std::to_string(jpeg_size) + "-byte JPEG to " + std::to_string(w) + "x" +
                 std::to_string(h) + " (largest pixel difference " + std::to_string(worst) + ")");
}

void check_curl() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const std::string ssl = info->ssl_version ? info->ssl_version : "";
  bool https = false;
  for (const char* const* p = info->protocols; *p; ++p) https = https || std::strcmp(*p, "https") == 0;
  report((info->features & CURL_VERSION_SSL) && ssl.rfind("OpenSSL/", 0) == 0 && https,
         std::string("libcurl ") + info->version + " with " + ssl + (https ? ", https" : ", no https"));
  CURL* easy = curl_easy_init();
  report(easy && curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) == CURLE_OK,
         "libcurl accepts CURLSSLOPT_NATIVE_CA");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

}  // namespace

int main() {
  check_gstreamer();
  check_openssl();
  check_qr();
  check_turbojpeg();
  check_curl();
  std::printf("%s: %d failure(s)\n", failures ? "FAIL" : "PASS", failures);
  return failures;
}
