// A module for the driver's loader test: an exported table whose first member is its version.
extern "C" __declspec(dllexport) const unsigned quorvel_test_module[2] = {1, 42};
