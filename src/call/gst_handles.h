// Owning handles for GStreamer and GLib references and signal connections: each is released
// once, on every path.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

struct GstObjectRelease {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};
struct GObjectRelease {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
struct GstCapsRelease {
  void operator()(GstCaps* caps) const {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};

template <typename T>
using GstHandle = std::unique_ptr<T, GstObjectRelease>;
template <typename T>
using GObjectHandle = std::unique_ptr<T, GObjectRelease>;
using CapsHandle = std::unique_ptr<GstCaps, GstCapsRelease>;

// Signal handlers connected with their data: disconnected (and the data released) when this is
// destroyed. Declare it after the objects it connects to, so that it goes first.
class SignalConnections {
 public:
  SignalConnections() = default;
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;
  ~SignalConnections() {
    for (const auto& [instance, id] : connected_) g_signal_handler_disconnect(instance, id);
  }

  void connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
               GClosureNotify release) {
    connected_.emplace_back(instance, g_signal_connect_data(instance, signal, callback, data,
                                                            release, GConnectFlags{}));
  }

 private:
  std::vector<std::pair<gpointer, gulong>> connected_;
};

}  // namespace quorvel
