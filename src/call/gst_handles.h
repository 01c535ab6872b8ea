// Owning handles for GStreamer and GLib references: each is released once, on every path.
#pragma once

#include <gst/gst.h>

#include <memory>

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

}  // namespace quorvel
