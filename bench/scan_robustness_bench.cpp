// How much the scan reads, and how fast, on webcam-like frames (qr_frame_generator.h): per
// condition, the frames each strategy read with the code's exact bytes, and any frame it read
// with other bytes (which must never happen); then the time per call. Strategies: each reader
// alone on the full frame, and the scan's decoder with this build's readers (Windows: zbar) and,
// on Linux, with zbar alone as the Windows build has it. The scan's decoder runs its passes in
// turns, so each frame is given to a strategy as a held code gives it, up to P times in a row (P:
// the strategy's rotation length; the development camera repeats its last frame) until read.
// Times are per call, on these frames and on the same scenes without the code (one a condition
// and height), each given P times (median, and mean without a code). `--passes` adds every single
// pass; `--frames` prints what each strategy read of each frame as it goes. Prints figures; one
// thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qr_frame_generator.h"
#include "scan/qr_decoder.h"

namespace {

using namespace quorvel;

struct Strategy {
  std::string name;
  std::unique_ptr<QrDecoder> decoder;
};

std::vector<std::unique_ptr<QrReader>> readers_of(bool zxing, bool zbar) {
  std::vector<std::unique_ptr<QrReader>> readers;
#ifndef _WIN32
  if (zxing) readers.push_back(make_zxing_qr_reader());
#else
  (void)zxing;
#endif
  if (zbar) readers.push_back(make_zbar_qr_reader());
  return readers;
}

Strategy single_pass(const std::string& name, bool zxing, QrPassImage image) {
  return {name,
          std::make_unique<QrDecoder>(readers_of(zxing, !zxing), std::vector<QrPass>{{0, image}})};
}

std::vector<Strategy> strategies(bool every_pass) {
  std::vector<Strategy> list;
#ifndef _WIN32
  list.push_back(single_pass("zxing", true, QrPassImage::Full));
#endif
  list.push_back(single_pass("zbar", false, QrPassImage::Full));
  if (every_pass) {
    for (const bool zxing : {false, true}) {
#ifdef _WIN32
      if (zxing) continue;
#endif
      const std::string reader = zxing ? "zxing " : "zbar ";
      list.push_back(single_pass(reader + "half", zxing, QrPassImage::Half));
      list.push_back(single_pass(reader + "sharpen", zxing, QrPassImage::Sharpened));
      list.push_back(single_pass(reader + "located", zxing, QrPassImage::Located));
      list.push_back(single_pass(reader + "upright", zxing, QrPassImage::Upright));
    }
  }
  list.push_back({"scan zbar", std::make_unique<QrDecoder>(readers_of(false, true))});
#ifndef _WIN32
  list.push_back({"scan both", std::make_unique<QrDecoder>(build_qr_readers())});
#endif
  return list;
}

struct Tally {
  int read = 0;
  int wrong = 0;
};

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// What a strategy made of a frame given up to its rotation length in a row.
struct Outcome {
  std::optional<std::string> payload;
  std::vector<double> call_ms;
};

// Calls until a payload or `calls` calls (0: the strategy's rotation length), each timed.
Outcome give_frame(QrDecoder& decoder, const frames::Frame& frame, std::size_t calls) {
  Outcome outcome;
  if (calls == 0) calls = decoder.rotation_length();
  for (std::size_t call = 0; call < calls && !outcome.payload; ++call) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<QrCandidate> found =
        decoder.find_candidates(frame.pixels, frame.width, frame.height);
    outcome.payload = first_payload(found);
    outcome.call_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return outcome;
}

// The same scenes without the code: the first frame of each condition and height.
std::vector<frames::FrameRequest> without_code(const std::vector<frames::FrameRequest>& requests) {
  std::vector<frames::FrameRequest> chosen;
  for (const frames::FrameRequest& request : requests) {
    const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) {
      return c.condition == request.condition && c.height == request.height;
    });
    if (seen || !frames::fits(request)) continue;
    chosen.push_back(request);
    chosen.back().code_shown = false;
  }
  return chosen;
}

template <typename Statistic>
void print_row(const char* label, const std::vector<std::vector<double>>& ms, Statistic statistic) {
  std::printf("%-27s", label);
  for (const std::vector<double>& values : ms) std::printf(" %13.1f", statistic(values));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool every_pass = false;
  bool each_frame = false;
  for (int i = 1; i < argc; ++i) {
    every_pass = every_pass || std::strcmp(argv[i], "--passes") == 0;
    each_frame = each_frame || std::strcmp(argv[i], "--frames") == 0;
  }
  const std::vector<frames::CodeSpec> codes = frames::benchmark_codes();
  const std::vector<frames::Condition> conditions = frames::benchmark_conditions();
  const std::vector<frames::FrameRequest> requests = frames::benchmark_requests(codes, conditions);
  std::vector<Strategy> list = strategies(every_pass);
  const std::size_t n = list.size();

  std::map<std::string, std::vector<Tally>> by_condition;
  std::map<std::string, int> frames_in;
  std::vector<std::string> order;
  std::vector<Tally> total(n);
  std::vector<std::vector<double>> code_ms(n), no_code_ms(n), clean_1080_ms(n);
  int either = 0;
  std::map<std::string, int> either_by_condition;
  for (const frames::FrameRequest& request : requests) {
    const frames::Frame frame = frames::make_frame(request);
    if (frame.width == 0) continue;
    const std::string& condition = request.condition->name;
    if (!by_condition.count(condition)) {
      by_condition[condition] = std::vector<Tally>(n);
      order.push_back(condition);
    }
    ++frames_in[condition];
    bool any_reader = false;
    if (each_frame) std::printf("%-50s", frame.name.c_str());
    for (std::size_t s = 0; s < n; ++s) {
      const Outcome outcome = give_frame(*list[s].decoder, frame, 0);
      code_ms[s].insert(code_ms[s].end(), outcome.call_ms.begin(), outcome.call_ms.end());
      if (condition == "clean" && frame.height == 1080) {
        clean_1080_ms[s].insert(clean_1080_ms[s].end(), outcome.call_ms.begin(),
                                outcome.call_ms.end());
      }
      Tally& tally = by_condition[condition][s];
      const bool hit = outcome.payload == frame.payload;
      if (hit) {
        ++tally.read;
        ++total[s].read;
        if (list[s].name == "zxing" || list[s].name == "zbar") any_reader = true;
      } else if (outcome.payload) {
        ++tally.wrong;
        ++total[s].wrong;
        std::printf("WRONG BYTES: %s on %s (%zu bytes)\n", list[s].name.c_str(), frame.name.c_str(),
                    outcome.payload->size());
      }
      if (each_frame) std::printf(" %s:%s", list[s].name.c_str(), hit ? "R" : "-");
    }
    if (each_frame) {
      std::printf("\n");
      std::fflush(stdout);
    }
    if (any_reader) {
      ++either;
      ++either_by_condition[condition];
    }
  }
  for (const frames::FrameRequest& request : without_code(requests)) {
    const frames::Frame frame = frames::make_frame(request);
    for (std::size_t s = 0; s < n; ++s) {
      const Outcome outcome =
          give_frame(*list[s].decoder, frame, list[s].decoder->rotation_length());
      no_code_ms[s].insert(no_code_ms[s].end(), outcome.call_ms.begin(), outcome.call_ms.end());
      if (outcome.payload) {
        ++total[s].wrong;
        std::printf("WRONG BYTES: %s on %s (%zu bytes)\n", list[s].name.c_str(), frame.name.c_str(),
                    outcome.payload->size());
      }
    }
  }

  std::printf(
      "Frames read with the code's exact bytes, each frame given up to P times (wrong bytes "
      "in brackets), per condition\n");
  std::printf("%-27s %6s", "condition", "frames");
  for (const Strategy& s : list) std::printf(" %13s", s.name.c_str());
  std::printf(" %7s\n", "either");
  int frame_count = 0;
  for (const std::string& condition : order) {
    std::printf("%-27s %6d", condition.c_str(), frames_in[condition]);
    frame_count += frames_in[condition];
    for (const Tally& t : by_condition[condition]) {
      char cell[32];
      std::snprintf(cell, sizeof cell, t.wrong ? "%d (%d)" : "%d", t.read, t.wrong);
      std::printf(" %13s", cell);
    }
    std::printf(" %7d\n", either_by_condition[condition]);
  }
  std::printf("%-27s %6d", "all", frame_count);
  for (const Tally& t : total) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%d (%d)", t.read, t.wrong);
    std::printf(" %13s", cell);
  }
  std::printf(" %7d\n", either);
  std::printf("%-27s %6s", "P (calls a frame at most)", "");
  for (const Strategy& s : list) std::printf(" %13zu", s.decoder->rotation_length());
  // Without a code the calls of a round cost the first pass alone or with another, so their mean
  // is what the scan spends a frame on average; the median would pick one kind of call.
  std::printf("\n\nDecoder time per call (ms)\n");
  std::printf("%-27s", "");
  for (const Strategy& s : list) std::printf(" %13s", s.name.c_str());
  std::printf("\n");
  print_row("clean 1080p, median", clean_1080_ms, median);
  print_row("frames with a code, median", code_ms, median);
  print_row("without a code, median", no_code_ms, median);
  print_row("without a code, mean", no_code_ms, mean);
  std::printf("%-27s", "tries/s without code (+40)");
  for (std::size_t s = 0; s < n; ++s) std::printf(" %13.1f", 1000.0 / (mean(no_code_ms[s]) + 40.0));
  std::printf("\n");
  return 0;
}
