KIT_SOURCE=openssl
kit_build() {
  # Libraries only: no command-line program, no tests, no engines or legacy provider module.
  ./Configure mingw64 shared no-tests no-engine no-legacy --prefix="$PREFIX" --libdir=lib \
    --openssldir="$PREFIX/ssl"
  make -j "$JOBS" build_libs
  make install_dev
}
