KIT_SOURCE=libsrtp2
kit_build() {
  kit_meson -Dcrypto-library=openssl -Dcrypto-library-kdf=disabled -Dtests=disabled \
    -Ddoc=disabled -Dpcap-tests=disabled
}
