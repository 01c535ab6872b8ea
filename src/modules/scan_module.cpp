// The entry table of the module quorvel-scan.
#include "modules/module_tables.h"

extern "C" const quorvel::ScanModuleTable quorvel_scan_module{
    quorvel::kModuleInterfaceVersion, &quorvel::make_system_cameras, &quorvel::make_qr_scanner};
