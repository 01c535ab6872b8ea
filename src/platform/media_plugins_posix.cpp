#include "platform/media_plugins.h"

namespace quorvel {

// The system's GStreamer and its plugins serve the call.
Status use_program_media_plugins(const Environment&) { return {}; }

}  // namespace quorvel
