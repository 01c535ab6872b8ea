KIT_SOURCE=libnice
kit_build() {
  kit_meson -Dcrypto-library=openssl -Dgstreamer=enabled -Dgupnp=disabled -Dexamples=disabled \
    -Dtests=disabled -Dgtk_doc=disabled -Dintrospection=disabled
}
