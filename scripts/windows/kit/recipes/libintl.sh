# gettext's libintl, which glib links on Windows. Only gettext-runtime/intl is built; passing
# --disable-nls would build no libintl at all.
KIT_SOURCE=gettext
kit_build() {
  KIT_CONFIGURE=$PWD/gettext-runtime/configure kit_configure --disable-java --disable-csharp \
    --disable-libasprintf --disable-openmp --disable-c++ --without-emacs --without-libiconv-prefix \
    --enable-threads=windows
  kit_make -C intl
  kit_make -C intl install
}
