# Header-only. When the source package cannot be fetched (its files missing on the mirror), the
# headers come from Debian's architecture-independent libasio-dev of the same source.
KIT_SOURCE=asio
KIT_BINARY_FALLBACK=libasio-dev
kit_build() {
  if [ -d usr/include ]; then
    cp -a usr/include/. "$PREFIX/include/"
  else
    cp -a asio/include/asio asio/include/asio.hpp "$PREFIX/include/"
  fi
}
