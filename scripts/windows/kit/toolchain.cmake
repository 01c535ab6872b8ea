# CMake toolchain for the Windows dependency kit: the project's mingw-w64 toolchain, with the
# kit's prefix (QUORVEL_KIT_PREFIX, set by build_kit.sh) searched beside the mingw sysroot.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/mingw-w64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{QUORVEL_KIT_PREFIX}")
# The kit never runs what it builds while configuring.
unset(CMAKE_CROSSCOMPILING_EMULATOR)
