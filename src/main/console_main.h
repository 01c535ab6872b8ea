// The whole run of the operator console, from the process's arguments to its exit status: readies
// the standard streams, builds the runtime and the services, runs the front end on the main
// thread and reports the result. Part of the core, so that every static object of the run lives
// in the core's one copy (on Windows, quorvel-core.dll), never in the program file.
#pragma once

namespace quorvel {

int console_main(int argc, char** argv);

}  // namespace quorvel
