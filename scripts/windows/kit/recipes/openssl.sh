KIT_SOURCE=openssl
kit_build() {
  # Libraries only: no command-line program, no tests, no engines or legacy provider module.
  ./Configure mingw64 shared no-tests no-engine no-legacy --prefix="$PREFIX" --libdir=lib
  # The folders the libraries read openssl.cnf and load modules from on their own are compiled
  # in. Left to Configure they would be the build prefix, a path under C:\ that any Windows user
  # can create (and a configuration there could load any module); Configure takes a Windows path
  # as relative to the prefix, so they are given to make: folders only an administrator writes.
  local dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
    ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
    MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
  make -j "$JOBS" "${dirs[@]}" build_libs
  make "${dirs[@]}" install_dev
}
