// Cost of reading and verifying one introduction beside a bare OpenSSL Ed25519 verification, and
// of a whole `present` run beside a trivial C++ process (trivial_process.cpp): wall time, CPU time
// and peak memory, median of interleaved pairs. Prints figures; asserts nothing.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "introductions/authority_key_and_clock.h"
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

// One finished process: wall time from spawn to exit, its CPU time, and (when measured) its
// peak resident memory.
struct ProcessRun {
  bool ok = false;
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
};

std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts the program with standard output and error on /dev/null and waits for it.
ProcessRun run_process(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argv_of(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProcessRun run;
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The program's peak resident memory (VmHWM) in MiB, read while it is stopped at its exit.
// rusage cannot give it: a spawned child's maximum starts from its parent's size.
double peak_memory_mib(const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argv_of(arguments);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  double peak = 0;
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream proc_status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(proc_status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;
      }
    }
    // Signals other than the tracing stops go on to the program.
    const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A program run as a benchmark process, with the name its figures are printed under.
struct Process {
  const char* name;
  std::vector<std::string> arguments;
};

// Runs the two programs in pairs, alternating which goes first, and prints the medians of each
// figure and of the paired ratios; with `aims`, beside the aims set against the trivial process.
void compare_processes(const Process& process, const Process& base, int pairs, bool aims) {
  const std::vector<std::string>& program = process.arguments;
  const std::vector<std::string>& baseline = base.arguments;
  std::vector<double> wall, cpu, peak, base_wall, base_cpu, base_peak, wall_ratio, peak_ratio;
  for (int i = 0; i < pairs + 3; ++i) {
    const bool program_first = i % 2 == 0;
    const ProcessRun first = run_process(program_first ? program : baseline);
    const ProcessRun second = run_process(program_first ? baseline : program);
    const ProcessRun& p = program_first ? first : second;
    const ProcessRun& b = program_first ? second : first;
    if (i < 3) continue;  // warm-up: page cache, loader cache
    wall.push_back(p.wall_ms);
    cpu.push_back(p.cpu_ms);
    base_wall.push_back(b.wall_ms);
    base_cpu.push_back(b.cpu_ms);
    wall_ratio.push_back(p.wall_ms / b.wall_ms);
  }
  // Memory in pairs of their own: the tracing that reads it would slow the timed runs.
  for (int i = 0; i < 11; ++i) {
    peak.push_back(peak_memory_mib(program));
    base_peak.push_back(peak_memory_mib(baseline));
    peak_ratio.push_back(peak.back() / base_peak.back());
  }
  std::printf("  %-38s wall %6.2f ms  cpu %6.2f ms  peak %6.1f MiB\n", base.name,
              median(base_wall), median(base_cpu), median(base_peak));
  std::printf("  %-38s wall %6.2f ms  cpu %6.2f ms  peak %6.1f MiB\n", process.name,
              median(wall), median(cpu), median(peak));
  std::printf("  %s: %.2fx the wall time%s, %.2fx the peak memory%s of the %s, medians of %d "
              "and 11 interleaved pairs\n",
              process.name, median(wall_ratio), aims ? " (aim: at most 2x)" : "",
              median(peak_ratio), aims ? " (aim: at most 1.5x)" : "", base.name, pairs);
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
  // The floor's input: the built-in key, the signature and the signed payload.
  const std::filesystem::path floor_input = std::filesystem::path(file) += ".bin";
  std::ofstream(floor_input, std::ios::binary)
      << std::string(public_key->begin(), public_key->end())
      << std::string(signature.begin(), signature.end()) << payload;

  const Process present{"console present run", {QUORVEL_CONSOLE_PATH, "present", file.string()}};
  const Process trivial{"trivial C++ process", {QUORVEL_TRIVIAL_PROCESS_PATH}};
  const Process floor{"bare OpenSSL verification process",
                      {QUORVEL_OPENSSL_VERIFY_PROCESS_PATH, floor_input.string()}};
  const Process usage{"console without a role (usage only)", {QUORVEL_CONSOLE_PATH}};
  if (!run_process(present.arguments).ok || !run_process(trivial.arguments).ok ||
      !run_process(floor.arguments).ok) {
    std::fprintf(stderr, "present, the trivial process or the verification process failed\n");
    std::filesystem::remove(file);
    std::filesystem::remove(floor_input);
    return 1;
  }
  std::printf("Process runs (whole process, spawn to exit)\n");
  compare_processes(present, trivial, 101, true);
  // What OpenSSL's own loading and start-up cost a process, and the console beside that floor.
  compare_processes(floor, trivial, 101, false);
  compare_processes(present, floor, 101, false);
  // The console with no role: process start, libraries, runtime, banner and usage only.
  compare_processes(usage, trivial, 31, true);
  std::filesystem::remove(file);
  std::filesystem::remove(floor_input);
  EVP_PKEY_free(key);
  return 0;
}
