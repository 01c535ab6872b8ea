// The model's scenario file, its log and its count of live objects.
//
// The scenario is a text file named by QUORVEL_MEDIA_FOUNDATION_MODEL, one directive a line
// ("#" starts a comment); a device's lines follow its "device" line:
//   log PATH                 the file that receives one line per modelled call
//   device NAME              a video capture device with this friendly name
//   listing PATH             its native types, from `v4l2-ctl --list-formats-ext` of a real webcam
//   type SUBTYPE W H N D     one native type more (SUBTYPE MJPG, YUY2, NV12, RGB24, ...; N/D fps)
//   activate HRESULT         what ActivateObject returns (E_ACCESSDENIED: the privacy switch)
//   buffer 2d PADDING        samples in IMF2DBuffer buffers, rows PADDING bytes longer (default 0)
//   buffer plain             samples in plain buffers: rows as MF_MT_DEFAULT_STRIDE says
//   stride none              output types without MF_MT_DEFAULT_STRIDE
//   rows bottom-up           RGB pictures stored bottom row first (a negative stride)
//   frame PATH | tick | wait MS | resize W H | fail HRESULT | end | stall
//                            the stream, in order (see Step); afterwards the last frame repeats
#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <mferror.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "model_state.h"
#include "v4l2_listing.h"

namespace mf_model {

namespace {

std::wstring wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(std::size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream in(wide(path).c_str(), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string rest_of(std::istringstream& words) {
  std::string rest;
  std::getline(words >> std::ws, rest);
  return rest;
}

const std::map<std::string, HRESULT>& named_results() {
  static const std::map<std::string, HRESULT> names = {
      {"S_OK", S_OK},
      {"E_ACCESSDENIED", E_ACCESSDENIED},
      {"E_FAIL", E_FAIL},
      {"MF_E_HW_MFT_FAILED_START_STREAMING", MF_E_HW_MFT_FAILED_START_STREAMING},
      {"MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED", MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED},
      {"MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED", MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED},
  };
  return names;
}

bool parse_result(const std::string& word, HRESULT& result) {
  const auto named = named_results().find(word);
  if (named != named_results().end()) {
    result = named->second;
    return true;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(word.c_str(), &end, 16);
  if (word.rfind("0x", 0) != 0 || *end != '\0') return false;
  result = HRESULT(value);
  return true;
}

const std::map<std::string, GUID>& named_subtypes() {
  static const std::map<std::string, GUID> names = {
      {"MJPG", MFVideoFormat_MJPG},   {"YUY2", MFVideoFormat_YUY2}, {"NV12", MFVideoFormat_NV12},
      {"RGB24", MFVideoFormat_RGB24}, {"I420", MFVideoFormat_I420}, {"L8", MFVideoFormat_L8},
      {"H264", MFVideoFormat_H264},
  };
  return names;
}

// The subtype under which Windows' camera stack offers a V4L2 format, if any.
const char* subtype_of_fourcc(const std::string& fourcc) {
  static const std::map<std::string, const char*> names = {
      {"MJPG", "MJPG"}, {"YUYV", "YUY2"}, {"NV12", "NV12"}, {"RGB3", "RGB24"},
      {"YU12", "I420"}, {"GREY", "L8"},   {"H264", "H264"}};
  const auto found = names.find(fourcc);
  return found == names.end() ? nullptr : found->second;
}

std::string fourcc_text(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((fourcc >> (8 * i)) & 0xFF);
  return text;
}

// A webcam's frame descriptors as native media types: one per format, frame size and discrete
// frame interval (a range gives one type at its fastest rate), ranged sizes at their largest.
bool add_listing(const std::string& path, Device& device, std::string& problem) {
  using quorvel::camera_model::ListedType;
  const auto formats = quorvel::camera_model::parse_v4l2_listing(file_text(path), problem);
  if (!formats) return false;
  for (const auto& format : *formats) {
    const char* subtype = subtype_of_fourcc(fourcc_text(format.fourcc));
    if (subtype == nullptr) continue;
    for (const auto& size : format.sizes) {
      NativeType type;
      type.subtype = named_subtypes().at(subtype);
      type.width = size.max_width;
      type.height = size.max_height;
      for (const auto& interval : size.intervals) {
        // The rate is the interval turned over.
        type.rate_numerator = interval.shortest.denominator;
        type.rate_denominator = interval.shortest.numerator;
        type.slowest_numerator = interval.longest.denominator;
        type.slowest_denominator = interval.longest.numerator;
        device.types.push_back(type);
      }
    }
  }
  return true;
}

bool parse_step(const std::string& directive, std::istringstream& words, Step& step) {
  using Kind = Step::Kind;
  if (directive == "frame") {
    step.kind = Kind::Frame;
    step.path = rest_of(words);
    return !step.path.empty();
  }
  if (directive == "tick") return step.kind = Kind::Tick, true;
  if (directive == "end") return step.kind = Kind::End, true;
  if (directive == "stall") return step.kind = Kind::Stall, true;
  if (directive == "wait") return step.kind = Kind::Wait, bool(words >> step.milliseconds);
  if (directive == "resize") {
    step.kind = Kind::Resize;
    return bool(words >> step.width >> step.height);
  }
  if (directive == "fail") {
    step.kind = Kind::Fail;
    std::string word;
    return words >> word && parse_result(word, step.status);
  }
  return false;
}

// Reads one directive into the scenario; false when the line cannot be read.
bool parse_line(const std::string& line, Scenario& scenario, std::string& log_path,
                std::string& problem) {
  std::istringstream words(line);
  std::string directive;
  if (!(words >> directive) || directive[0] == '#') return true;
  if (directive == "log") return !(log_path = rest_of(words)).empty();
  if (directive == "device") {
    Device device;
    device.friendly_name = wide(rest_of(words));
    scenario.devices.push_back(std::move(device));
    return true;
  }
  if (scenario.devices.empty()) return false;
  Device& device = scenario.devices.back();
  if (directive == "listing") return add_listing(rest_of(words), device, problem);
  if (directive == "type") {
    NativeType type;
    std::string subtype;
    if (!(words >> subtype >> type.width >> type.height >> type.rate_numerator >>
          type.rate_denominator) ||
        named_subtypes().count(subtype) == 0) {
      return false;
    }
    type.subtype = named_subtypes().at(subtype);
    type.slowest_numerator = type.rate_numerator;
    type.slowest_denominator = type.rate_denominator;
    device.types.push_back(type);
    return true;
  }
  if (directive == "activate") {
    std::string word;
    return words >> word && parse_result(word, device.activation);
  }
  if (directive == "buffer") {
    std::string kind;
    words >> kind;
    device.buffer.two_dimensional = kind == "2d";
    if (device.buffer.two_dimensional) words >> device.buffer.padding;
    return kind == "2d" || kind == "plain";
  }
  if (directive == "stride") {
    std::string word;
    words >> word;
    device.default_stride = word != "none";
    return word == "none" || word == "default";
  }
  if (directive == "rows") {
    std::string word;
    words >> word;
    device.bottom_up = word == "bottom-up";
    return word == "bottom-up" || word == "top-down";
  }
  Step step;
  if (!parse_step(directive, words, step)) return false;
  device.steps.push_back(step);
  return true;
}

struct State {
  std::mutex lock;
  Scenario scenario;
  std::string log_path;
  std::map<std::string, int> live;
};

State& state() {
  static State* const shared = [] {
    auto* made = new State;  // lives as long as the process, as the system library's state
    wchar_t name[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUORVEL_MEDIA_FOUNDATION_MODEL", name, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return made;
    std::ifstream in(name);
    std::string line, problem;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!parse_line(line, made->scenario, made->log_path, problem)) {
        made->scenario.problem = "line " + std::to_string(number) + ": " + line +
                                 (problem.empty() ? "" : " (" + problem + ")");
        break;
      }
    }
    return made;
  }();
  return *shared;
}

}  // namespace

const Scenario& scenario() { return state().scenario; }

void log(const std::string& line) {
  State& shared = state();
  std::lock_guard hold(shared.lock);
  if (shared.log_path.empty()) return;
  std::ofstream out(wide(shared.log_path).c_str(), std::ios::app | std::ios::binary);
  out << line << '\n';
}

Live::Live(const char* kind) : kind_(kind) {
  std::lock_guard hold(state().lock);
  ++state().live[kind_];
}

Live::~Live() {
  std::lock_guard hold(state().lock);
  --state().live[kind_];
}

std::string live_objects() {
  std::lock_guard hold(state().lock);
  std::string text;
  for (const auto& [kind, count] : state().live) {
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += kind + " " + std::to_string(count);
  }
  return text;
}

HRESULT unmodelled(const char* call) {
  log(std::string("unmodelled call ") + call);
  return E_NOTIMPL;
}

std::string hresult_text(HRESULT result) {
  for (const auto& [name, value] : named_results()) {
    if (value == result) return name;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return code;
}

std::string subtype_name(const GUID& subtype) {
  for (const auto& [name, value] : named_subtypes()) {
    if (IsEqualGUID(value, subtype)) return name;
  }
  return "unknown subtype";
}

}  // namespace mf_model
