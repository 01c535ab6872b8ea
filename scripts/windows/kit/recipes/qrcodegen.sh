# The C++ QR code generator: one source file, built as a DLL with the header and pkg-config
# name Debian's libqrcodegencpp-dev uses.
KIT_SOURCE=qr-code-generator
kit_build() {
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include/qrcodegen"
  "$CXX" -O2 -std=c++17 -shared cpp/qrcodegen.cpp -o "$PREFIX/bin/libqrcodegencpp.dll" \
    -Wl,--out-implib,"$PREFIX/lib/libqrcodegencpp.dll.a"
  install -m 644 cpp/qrcodegen.hpp "$PREFIX/include/qrcodegen/"
  kit_pc qrcodegencpp 1.8.0 -lqrcodegencpp "-I\${includedir}/qrcodegen"
}
