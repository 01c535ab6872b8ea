#include "call/peer_authentication.h"

#include <string>
#include <string_view>

namespace quorvel {

namespace {

// Compares the DTLS peer's certificate with the remote description's fingerprints, once, on the
// DTLS threads. `certificate` is the peer's PEM ("" while the handshake has none);
// `handshake_done` says that the handshake is over, so a missing certificate is final.
void check_peer_certificate(Shared& shared, const std::string& certificate, bool handshake_done) {
  if (shared.peer_check->load() != PeerCheck::Pending) return;
  if (certificate.empty() && !handshake_done) return;

  const std::shared_ptr<const std::vector<Fingerprint>> expected =
      shared.remote_fingerprints.load();
  const Result<std::vector<std::uint8_t>> der = certificate_der(certificate);
  const bool matches = expected && der && certificate_matches(*der, *expected);
  PeerCheck pending = PeerCheck::Pending;
  if (!shared.peer_check->compare_exchange_strong(
          pending, matches ? PeerCheck::Verified : PeerCheck::Refused)) {
    return;
  }
  if (!matches) {
    shared.events.report_peer_refused();
    return;
  }
  shared.pass_connection_gate(Shared::kPeerVerified);
}

std::string string_property(GObject* object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The transport's state or certificate changed. The transport announces only its state, after
// the handshake; by then the decoder below has normally settled the check already.
void check_transport(Shared& shared, GObject* transport) {
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(transport, "state", &state, nullptr);
  check_peer_certificate(shared, string_property(transport, "remote-certificate"),
                         state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED);
}

void on_dtls_change(GObject* transport, GParamSpec*, gpointer data) {
  check_transport(shared_of(data), transport);
}

// The DTLS decoder announces the peer's certificate from inside the handshake, before the SRTP
// keys exist, so the check is settled before the first packet from the peer can be decrypted:
// nothing the peer sends right after its handshake is dropped for want of the check.
void on_peer_pem(GObject* decoder, GParamSpec*, gpointer data) {
  check_peer_certificate(shared_of(data), string_property(decoder, "peer-pem"), false);
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  if (std::string_view(GST_OBJECT_NAME(factory)) != "dtlsdec") return;
  // Runs on the stack's thread while it builds the transport: the handler lives with the
  // decoder and holds the shared state for as long.
  g_signal_connect_data(element, "notify::peer-pem", G_CALLBACK(on_peer_pem),
                        hold(*static_cast<std::shared_ptr<Shared>*>(data)), release,
                        GConnectFlags{});
}

}  // namespace

GObjectHandle<GObject> watch_dtls_transport(GstWebRTCRTPTransceiver* transceiver,
                                            SignalConnections& connections,
                                            const std::shared_ptr<Shared>& shared) {
  if (transceiver == nullptr) return nullptr;
  GObject* sender = nullptr;
  g_object_get(transceiver, "sender", &sender, nullptr);
  const GObjectHandle<GObject> sender_handle(sender);
  if (!sender_handle) return nullptr;
  GObject* transport = nullptr;
  g_object_get(sender, "transport", &transport, nullptr);
  GObjectHandle<GObject> transport_handle(transport);
  if (!transport_handle) return nullptr;
  connect(connections, transport, "notify::state", on_dtls_change, shared);
  check_transport(*shared, transport);
  return transport_handle;
}

void watch_dtls_decoders(GstElement* webrtc, SignalConnections& connections,
                         const std::shared_ptr<Shared>& shared) {
  connect(connections, webrtc, "deep-element-added", on_element_added, shared);
}

}  // namespace quorvel
