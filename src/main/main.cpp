// Process entry of the operator console. The run itself is the core's (console_main), so this file
// holds nothing that the modules could need: on Windows they import the core from its own DLL and
// never name this program, whatever its file is called.
#include "main/console_main.h"

int main(int argc, char** argv) { return quorvel::console_main(argc, argv); }
