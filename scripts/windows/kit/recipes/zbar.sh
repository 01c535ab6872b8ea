# The QR decoder: the library alone, QR codes only, every optional dependency off.
KIT_SOURCE=zbar
kit_build() {
  autoreconf -fi
  kit_configure --enable-codes=qrcode --disable-video --disable-pthread --disable-doc --disable-nls \
    --without-imagemagick --without-graphicsmagick --without-gtk --without-qt --without-qt5 \
    --without-python --without-java --without-x --without-xshm --without-xv --without-dbus \
    --without-jpeg --without-directshow --without-npapi --without-gir \
    --with-libiconv-prefix="$PREFIX"
  kit_make
  kit_make install
}
