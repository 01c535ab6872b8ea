KIT_SOURCE=gst-plugins-base1.0
kit_build() {
  kit_meson -Dapp=enabled -Dopus=enabled -Daudioconvert=enabled -Daudioresample=enabled \
    -Daudiotestsrc=enabled -Dtools=disabled -Dtests=disabled -Dexamples=disabled \
    -Ddoc=disabled -Dintrospection=disabled -Dnls=disabled -Dorc=disabled -Dgl=disabled
}
