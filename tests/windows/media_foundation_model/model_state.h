// The process-wide state of the Media Foundation model: its scenario, its log and the count of
// its live objects. The model stands in for system libraries, so like them it keeps this state
// for the whole process; every function here may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mf_model {

// One step of a camera's stream, taken in order, one per read request where it delivers.
struct Step {
  enum class Kind {
    Frame,   // a sample holding the bytes of `path`
    Tick,    // no sample, MF_SOURCE_READERF_STREAMTICK: a gap in the stream
    Wait,    // `milliseconds` without delivering anything
    Resize,  // the output type becomes width x height; the next sample carries the change flag
    Fail,    // OnReadSample with `status` and MF_SOURCE_READERF_ERROR
    End,     // MF_SOURCE_READERF_ENDOFSTREAM
    Stall,   // no OnReadSample any more
  };
  Kind kind = Kind::Frame;
  std::string path;
  std::uint32_t milliseconds = 0;
  std::uint32_t width = 0, height = 0;
  HRESULT status = S_OK;
};

// A native media type as the camera offers it.
struct NativeType {
  GUID subtype{};
  std::uint32_t width = 0, height = 0;
  std::uint32_t rate_numerator = 0, rate_denominator = 1;  // frames per second
  std::uint32_t slowest_numerator = 0, slowest_denominator = 1;
};

// How samples carry their picture: a plain contiguous buffer, or a 2-D buffer whose rows are
// `padding` bytes longer than the picture's.
struct BufferKind {
  bool two_dimensional = true;
  std::uint32_t padding = 0;
};

struct Device {
  std::wstring friendly_name;
  std::vector<NativeType> types;
  HRESULT activation = S_OK;  // what ActivateObject returns
  BufferKind buffer;
  bool default_stride = true;  // whether output types carry MF_MT_DEFAULT_STRIDE
  bool bottom_up = false;      // RGB rows stored from the bottom row up (negative stride)
  std::vector<Step> steps;     // after the last one, its last frame repeats
};

struct Scenario {
  std::vector<Device> devices;
  std::string problem;  // a line that could not be read, reported in the log
};

// The scenario named by QUORVEL_MEDIA_FOUNDATION_MODEL, read once per process.
const Scenario& scenario();

// Appends one line to the scenario's log file.
void log(const std::string& line);

// Every COM object of the model counts itself alive from construction to destruction by its
// interface's name, so that MFShutdown can report what the program left behind.
class Live {
 public:
  explicit Live(const char* kind);
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  virtual ~Live();

 private:
  const char* kind_;
};

// "IMFSample 1, IMFMediaBuffer 1", or empty when nothing is alive.
std::string live_objects();

// Logs a call the model does not implement and gives E_NOTIMPL, so a test sees any use of it.
HRESULT unmodelled(const char* call);

std::string hresult_text(HRESULT result);
std::string subtype_name(const GUID& subtype);

}  // namespace mf_model
