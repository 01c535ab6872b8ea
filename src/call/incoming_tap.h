// The incoming-packet tap. Both sides of the call send with the same SSRC, and webrtcbin's RTP
// session would take the other side's packets for its own looped-back stream (an SSRC collision)
// and drop them. So incoming RTP (and the RTCP sent under that SSRC) is taken off on rtpbin's
// receiving pads, before the session sees it, and handed to the remote track; nothing is taken
// from a peer whose certificate has not been checked.
#pragma once

#include <gst/gst.h>

#include "call/peer_shared.h"

namespace quorvel {

// rtpbin's "pad-added" handler: puts the tap on each receiving RTP and RTCP pad.
void on_rtpbin_pad_added(GstElement* rtpbin, GstPad* pad, gpointer data);

}  // namespace quorvel
