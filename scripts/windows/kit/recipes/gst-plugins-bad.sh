KIT_SOURCE=gst-plugins-bad1.0
kit_build() {
  # webrtcbin and what it needs: DTLS, SRTP, SCTP (with the usrsctp the source carries).
  kit_meson -Dwebrtc=enabled -Ddtls=enabled -Dsrtp=enabled -Dsctp=enabled \
    -Dsctp-internal-usrsctp=enabled -Dgpl=disabled -Dtests=disabled -Dexamples=disabled \
    -Ddoc=disabled -Dintrospection=disabled -Dnls=disabled -Dorc=disabled
}
