# Debian's zlib source leaves out zlib's win32 folder (its Windows makefile and resource file),
# so the library is compiled directly: the same sources, as zlib1.dll with the import library
# -lz finds.
KIT_SOURCE=zlib
kit_build() {
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  "$CC" -O2 -shared -o "$PREFIX/bin/zlib1.dll" adler32.c compress.c crc32.c deflate.c gzclose.c \
    gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c \
    -Wl,--out-implib,"$PREFIX/lib/libz.dll.a"
  install -m 644 zlib.h zconf.h "$PREFIX/include/"
  kit_pc zlib "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)" -lz
}
