# Shared by the kit's recipes (sourced by build_kit.sh in the subshell that builds one package).
# A recipe runs kit_build in the unpacked source tree with these set:
#   PREFIX  the kit's prefix being filled     BUILD  an empty folder for out-of-tree builds
#   JOBS    parallel jobs                      KIT    this folder (cross files, toolchain)
# and builds its package for 64-bit Windows into PREFIX, shared libraries only, with everything
# optional (tests, docs, examples, tools, unused features) turned off.

HOST=x86_64-w64-mingw32
BUILD_TRIPLE=$(gcc -dumpmachine)

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix
export AR=$HOST-ar RANLIB=$HOST-ranlib NM=$HOST-nm STRIP=$HOST-strip
export WINDRES=$HOST-windres RC=$HOST-windres DLLTOOL=$HOST-dlltool OBJDUMP=$HOST-objdump
# pkg-config sees only the kit, never the build machine's own libraries.
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:$PREFIX/share/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
export QUORVEL_KIT_PREFIX=$PREFIX
# Debian's patches can leave configure.ac newer than configure; the shipped configure is used.
AUTOTOOLS_FROZEN=(ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true)

kit_meson() {
  meson setup "$BUILD" . --cross-file "$KIT/mingw-w64.meson" --cross-file "$PREFIX_CROSS_FILE" \
    --prefix "$PREFIX" --libdir lib --buildtype release --default-library shared \
    --wrap-mode nodownload -Dauto_features=disabled "$@"
  meson compile -C "$BUILD" -j "$JOBS"
  meson install -C "$BUILD" --no-rebuild
}

kit_cmake() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$KIT/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=ON "$@"
  cmake --build "$BUILD" -j "$JOBS"
  cmake --install "$BUILD"
}

# Runs ./configure (or the configure given as KIT_CONFIGURE) out of tree in BUILD.
kit_configure() {
  local configure=${KIT_CONFIGURE:-$PWD/configure}
  (cd "$BUILD" && "$configure" --host="$HOST" --build="$BUILD_TRIPLE" --prefix="$PREFIX" \
    --libdir="$PREFIX/lib" --enable-shared --disable-static \
    CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" CFLAGS="-O2" CXXFLAGS="-O2" "$@")
}

kit_make() {
  make -C "$BUILD" -j "$JOBS" "${AUTOTOOLS_FROZEN[@]}" "$@"
}

# Writes a pkg-config file: kit_pc NAME VERSION LIBS [CFLAGS].
kit_pc() {
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1 (Windows dependency kit)
Version: $2
Libs: -L\${libdir} $3
Cflags: -I\${includedir} ${4:-}
EOF
}
