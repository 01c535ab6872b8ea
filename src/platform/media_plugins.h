// Where the call's media framework (GStreamer) finds its plugins. On Linux they are the system's
// own; the Windows package carries them in the folder gstreamer-1.0 beside the program, and they
// must be found there whatever the current folder and whatever else is installed. Call before the
// framework is first initialised; the settings hold for the whole process.
#pragma once

#include "common/error.h"
#include "platform/environment.h"

namespace quorvel {

// Points the framework at the plugins that belong to this program: on Windows the folder
// gstreamer-1.0 beside the program only, with the plugin registry kept under the local data root
// (%LOCALAPPDATA%\Quorvel) rather than in a system-wide place; nothing to do on Linux.
Status use_program_media_plugins(const Environment& environment);

}  // namespace quorvel
