# iconv for the QR decoder (which converts QR text with iconv; Windows has none): glib's Windows
# iconv from glib's own source package, which maps to the system's code pages, as iconv.dll with
# the kit's iconv.h. Built after glib and gettext so that neither picks it up.
KIT_SOURCE=glib2.0
kit_build() {
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  "$CC" -O2 -shared -o "$PREFIX/bin/iconv.dll" glib/win_iconv.c \
    -Wl,--out-implib,"$PREFIX/lib/libiconv.dll.a"
  install -m 644 "$KIT/recipes/iconv.h" "$PREFIX/include/iconv.h"
}
