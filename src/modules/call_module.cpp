// The entry table of the module quorvel-call.
#include "call/call_session.h"
#include "modules/module_tables.h"

extern "C" const quorvel::CallModuleTable quorvel_call_module{quorvel::kModuleInterfaceVersion,
                                                              &quorvel::run_call_role};
