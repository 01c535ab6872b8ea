KIT_SOURCE=glib2.0
kit_build() {
  kit_meson -Dnls=disabled -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dxattr=false -Ddtrace=false -Dsystemtap=false -Dlibmount=disabled -Dselinux=disabled \
    -Dlibelf=disabled -Dsysprof=disabled
}
