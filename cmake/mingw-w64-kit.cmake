# Cross-compiles the console for 64-bit Windows: the mingw-w64 toolchain (mingw-w64.cmake) with
# the Windows dependency kit (scripts/windows/build_kit.sh --print-path). The kit's prefix is
# searched beside the mingw sysroot and pkg-config reads only its .pc files. The kit is given as
# the cache variable or the environment variable QUORVEL_WINDOWS_KIT.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

if(NOT QUORVEL_WINDOWS_KIT AND DEFINED ENV{QUORVEL_WINDOWS_KIT})
  set(QUORVEL_WINDOWS_KIT "$ENV{QUORVEL_WINDOWS_KIT}")
endif()
if(QUORVEL_WINDOWS_KIT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUORVEL_WINDOWS_KIT}")
  set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WINDOWS_KIT}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_WINDOWS_KIT)
endif()
