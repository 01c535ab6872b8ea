// Feeds a call's record (call_diagnosis.h) from libnice's agent inside webrtcbin: the candidates
// it gathers, the peer's candidates it pairs with them, whether any check got a reply or a check
// of the peer arrived, and the pair it selects. The agent reports from its own thread; the record
// is safe there.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "call/call_diagnosis.h"
#include "call/gst_handles.h"

namespace quorvel {

// Connects the record to the agent of `webrtc` until `connections` go (declared after the
// element, so they go first).
void record_ice_events(GstElement* webrtc, SignalConnections& connections,
                       const std::shared_ptr<CallRecord>& record);

}  // namespace quorvel
