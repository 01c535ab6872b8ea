KIT_SOURCE=libffi
kit_build() {
  kit_configure --disable-docs --disable-multi-os-directory --disable-exec-static-tramp
  kit_make
  kit_make install
}
