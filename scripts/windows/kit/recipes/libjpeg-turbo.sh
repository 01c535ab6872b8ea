KIT_SOURCE=libjpeg-turbo
kit_build() {
  # libjpeg-turbo takes a relative CMAKE_INSTALL_LIBDIR as relative to its source folder.
  kit_cmake -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF \
    -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib"
  # The command-line programs are built by the package regardless; the kit keeps libraries.
  rm -f "$PREFIX"/bin/{cjpeg,djpeg,jpegtran,rdjpgcom,wrjpgcom,tjbench}.exe
}
