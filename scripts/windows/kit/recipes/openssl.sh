KIT_SOURCE=openssl
kit_build() {
  # Libraries only: no command-line program, no tests, no engines or legacy provider module.
  # OPENSSLDIR is where the libraries read openssl.cnf from on their own: a folder only an
  # administrator can write on Windows (the build prefix would name a path under C:\ that any
  # user can create, and a configuration there could load any module).
  ./Configure mingw64 shared no-tests no-engine no-legacy --prefix="$PREFIX" --libdir=lib \
    --openssldir="C:/Program Files/Common Files/SSL"
  make -j "$JOBS" build_libs
  make install_dev
}
