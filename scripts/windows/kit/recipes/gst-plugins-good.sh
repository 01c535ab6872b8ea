KIT_SOURCE=gst-plugins-good1.0
kit_build() {
  kit_meson -Drtp=enabled -Drtpmanager=enabled -Dtests=disabled -Dexamples=disabled \
    -Ddoc=disabled -Dnls=disabled -Dorc=disabled
}
