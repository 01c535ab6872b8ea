// A window module built for another version of the entry tables: the loader must refuse it
// rather than call through a table of another layout.
#include "modules/module_tables.h"

extern "C" const quorvel::WindowModuleTable quorvel_window_module{
    quorvel::kModuleInterfaceVersion + 1, nullptr};
