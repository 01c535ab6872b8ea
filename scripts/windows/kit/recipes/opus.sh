KIT_SOURCE=opus
kit_build() {
  # The stack protector needs libssp under mingw; configure would also add _FORTIFY_SOURCE.
  kit_configure --disable-doc --disable-extra-programs --disable-stack-protector \
    CFLAGS="-O2 -D_FORTIFY_SOURCE=0"
  kit_make
  kit_make install
}
