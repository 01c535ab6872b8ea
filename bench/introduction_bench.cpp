// Cost of reading and verifying one introduction beside a bare OpenSSL Ed25519 verification, and
// of a whole `present` run beside starting a trivial process. Prints figures; asserts nothing.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "introduction_client/introduction_client.h"
#include "introductions/nyr_introduction.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` repeatedly for about `seconds` and returns nanoseconds per call.
double time_per_call(const std::function<void()>& work, double seconds = 0.7) {
  for (int i = 0; i < 20; ++i) work();  // warm-up
  std::size_t calls = 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  while (std::chrono::duration<double>(now - start).count() < seconds) {
    for (int i = 0; i < 10; ++i) work();
    calls += 10;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

EVP_PKEY* load_development_key() {
  std::FILE* file = std::fopen(QUORVEL_SOURCE_DIR "/dev/authority-key.pem", "rb");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

std::string sign(EVP_PKEY* key, const std::string& message) {
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  return signature;
}

std::string introduction_text(EVP_PKEY* key, std::uint64_t now) {
  quorvel::NyrAuthorizedIntroduction record;
  record.introduction = {"quorvel-introduction-v1", "intro-6f1c2a9e5b7d4c3e8a0f", "intercom-lobby-7",
                         "establish-contact", now - 60, now + 3600, "4f0e5d8c7b6a59483726150e"};
  record.nyr_issuer_id = "nyr-development";
  record.seat_entitlement_id = "entitlement-intercom-lobby-7";
  const std::string signature = sign(key, quorvel::signing_payload(record));
  record.signature_b64 = quorvel::encode_base64(
      reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
  const auto& i = record.introduction;
  return "{\n  \"introduction\": {\n    \"schema\": \"" + i.schema + "\",\n    \"introduction_id\": \"" +
         i.introduction_id + "\",\n    \"from_seat_id\": \"" + i.from_seat_id +
         "\",\n    \"purpose\": \"" + i.purpose + "\",\n    \"issued_at_unix\": " +
         std::to_string(i.issued_at_unix) + ",\n    \"expires_at_unix\": " +
         std::to_string(i.expires_at_unix) + ",\n    \"nonce\": \"" + i.nonce +
         "\"\n  },\n  \"nyr_issuer_id\": \"" + record.nyr_issuer_id +
         "\",\n  \"seat_entitlement_id\": \"" + record.seat_entitlement_id +
         "\",\n  \"signature_b64\": \"" + record.signature_b64 + "\"\n}\n";
}

// Starts the program with standard output and error on /dev/null and waits for it.
bool run_process(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  EVP_PKEY* key = load_development_key();
  const quorvel::Result<std::uint64_t> now = quorvel::unix_now();
  const quorvel::Result<quorvel::PublicKey> public_key = quorvel::introduction_public_key();
  if (key == nullptr || !now || !public_key) {
    std::fprintf(stderr, "cannot set up: development key, clock or built-in key missing\n");
    return 1;
  }
  const std::string text = introduction_text(key, *now);
  const quorvel::NyrAuthorizedIntroduction record = *quorvel::read_nyr_introduction(text);
  const std::string payload = quorvel::signing_payload(record);
  const std::vector<std::uint8_t> signature = *quorvel::decode_base64_strict(record.signature_b64);
  if (!quorvel::verify_nyr_introduction(record, *now, *public_key)) {
    std::fprintf(stderr, "the benchmark introduction does not verify\n");
    return 1;
  }

  std::printf("Introduction of %zu bytes (pretty), payload of %zu bytes\n", text.size(),
              payload.size());
  const double bare = time_per_call([&] {
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key->data(), 32);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(c, nullptr, nullptr, nullptr, k);
    const int ok = EVP_DigestVerify(c, signature.data(), signature.size(),
                                    reinterpret_cast<const unsigned char*>(payload.data()),
                                    payload.size());
    EVP_MD_CTX_free(c);
    EVP_PKEY_free(k);
    if (ok != 1) std::abort();
  });
  const double reading = time_per_call([&] {
    if (!quorvel::read_nyr_introduction(text)) std::abort();
  });
  const double rebuilding = time_per_call([&] {
    if (quorvel::signing_payload(record).empty()) std::abort();
  });
  const double point_test = time_per_call([&] {
    if (!quorvel::is_ed25519_point(*public_key)) std::abort();
  });
  const double whole = time_per_call([&] {
    const auto read = quorvel::read_nyr_introduction(text);
    if (!read || !quorvel::verify_nyr_introduction(*read, *now, *public_key)) std::abort();
  });
  std::printf("  bare OpenSSL Ed25519 verification     %9.1f us\n", bare / 1000);
  std::printf("  reading the record                    %9.1f us\n", reading / 1000);
  std::printf("  rebuilding the signing payload        %9.1f us\n", rebuilding / 1000);
  std::printf("  curve-point test of the key           %9.1f us\n", point_test / 1000);
  std::printf("  reading + all fifteen tests           %9.1f us\n", whole / 1000);
  std::printf("  reading + payload rebuild add %.1f%% to the signature check (aim: under 20%%)\n",
              100.0 * (reading + rebuilding) / bare);
  std::printf("  reading + verification cost %.2fx the bare check\n", whole / bare);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << text;
  const std::vector<std::string> present = {QUORVEL_CONSOLE_PATH, "present", file.string()};
  const std::vector<std::string> trivial = {"/bin/true"};
  if (!run_process(present)) {
    std::fprintf(stderr, "present failed on the benchmark introduction\n");
    std::filesystem::remove(file);
    return 1;
  }
  const double present_run = time_per_call([&] { run_process(present); }, 2.0);
  const double trivial_run = time_per_call([&] { run_process(trivial); }, 2.0);
  // The console with no role: process start, libraries, runtime, banner and usage only.
  const double bare_console = time_per_call([&] { run_process({QUORVEL_CONSOLE_PATH}); }, 2.0);
  std::filesystem::remove(file);
  std::printf("Process runs\n");
  std::printf("  trivial process (/bin/true)           %9.2f ms\n", trivial_run / 1e6);
  std::printf("  console without a role (usage only)   %9.2f ms\n", bare_console / 1e6);
  std::printf("  console present run                   %9.2f ms\n", present_run / 1e6);
  std::printf("  present costs %.2fx a trivial process start (aim: under 3x)\n",
              present_run / trivial_run);
  EVP_PKEY_free(key);
  return 0;
}
