/*
 * Walks webrtcbin's objects to find the ICE stream under a DTLS transport, then asks the ICE
 * object which candidate pair it selected. Every step yields a null handle when an object or
 * property is absent, so the chain needs just one check at its end.
 */
#include "call/ice_report.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/ice.h>
#include <gst/webrtc/webrtc.h>

#include "call/gst_handles.h"

namespace quorvel {

namespace {

// A property that holds an object, as a new reference, or null.
GObjectHandle<GObject> object_property(GObject* object, const char* name) {
  // Asking GObject for a property that the class lacks would log a warning, so the class is
  // searched first.
  if (object == nullptr ||
      g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) == nullptr) {
    return GObjectHandle<GObject>();
  }
  GObject* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return GObjectHandle<GObject>(value);
}

}  // namespace

std::optional<SelectedPair> selected_pair(GstElement* webrtc, GObject* dtls_transport) {
  const GObjectHandle<GObject> ice = object_property(G_OBJECT(webrtc), "ice-agent");
  const GObjectHandle<GObject> ice_transport = object_property(dtls_transport, "transport");
  const GObjectHandle<GObject> stream = object_property(ice_transport.get(), "stream");
  if (!ice || !stream) return std::nullopt;
  GstWebRTCICECandidateStats* local = nullptr;
  GstWebRTCICECandidateStats* remote = nullptr;
  std::optional<SelectedPair> pair;
  // The types are tested too, since a std::string cannot be built from null.
  if (gst_webrtc_ice_get_selected_pair(GST_WEBRTC_ICE(ice.get()),
                                       GST_WEBRTC_ICE_STREAM(stream.get()), &local, &remote) &&
      local != nullptr && remote != nullptr && local->type != nullptr && remote->type != nullptr) {
    pair = SelectedPair{local->type, remote->type};
  }
  // The stats are ours to free, also when no pair is returned; the strings were copied before.
  if (local != nullptr) gst_webrtc_ice_candidate_stats_free(local);
  if (remote != nullptr) gst_webrtc_ice_candidate_stats_free(remote);
  return pair;
}

}  // namespace quorvel
