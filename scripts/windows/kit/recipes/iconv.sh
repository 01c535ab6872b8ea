# A small static iconv for the QR decoder (which converts QR text with iconv): glib's Windows
# iconv from glib's own source package, with the kit's iconv.h. Built after glib and gettext so
# that neither picks it up.
KIT_SOURCE=glib2.0
kit_build() {
  "$CC" -O2 -c glib/win_iconv.c -o "$BUILD/win_iconv.o"
  "$AR" rcs "$PREFIX/lib/libiconv.a" "$BUILD/win_iconv.o"
  install -m 644 "$KIT/iconv.h" "$PREFIX/include/iconv.h"
}
