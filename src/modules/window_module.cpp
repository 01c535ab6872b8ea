// The entry table of the module quorvel-window.
#include "modules/module_tables.h"

extern "C" const quorvel::WindowModuleTable quorvel_window_module{
    quorvel::kModuleInterfaceVersion, &quorvel::make_system_user_interface};
