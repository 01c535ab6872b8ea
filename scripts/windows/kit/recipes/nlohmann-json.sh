KIT_SOURCE=nlohmann-json3
kit_build() {
  kit_cmake -DJSON_BuildTests=OFF -DJSON_Install=ON
}
