KIT_SOURCE=gstreamer1.0
kit_build() {
  # Debug logging stays (GST_DEBUG is the way to see a call's trouble on Windows too); the
  # registry is needed to find plugins beside the program.
  kit_meson -Dgst_debug=true -Dregistry=true -Dptp-helper-permissions=none \
    -Dtools=disabled -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled \
    -Ddoc=disabled -Dintrospection=disabled -Dnls=disabled -Dcheck=disabled
}
