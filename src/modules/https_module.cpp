// The entry table of the module quorvel-https.
#include "modules/module_tables.h"

extern "C" const quorvel::HttpsModuleTable quorvel_https_module{
    quorvel::kModuleInterfaceVersion, &quorvel::make_system_http_client};
