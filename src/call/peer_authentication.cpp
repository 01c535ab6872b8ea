#include "call/peer_authentication.h"

namespace quorvel {

namespace {

// Compares the DTLS peer's certificate, once the handshake has it, with the remote description's
// fingerprints; runs on the DTLS threads whenever the transport's state or certificate changes.
void check_peer_certificate(Shared& shared, GObject* transport) {
  if (shared.peer_check->load() != PeerCheck::Pending) return;
  gchar* pem = nullptr;
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(transport, "remote-certificate", &pem, "state", &state, nullptr);
  const std::string certificate = pem != nullptr ? pem : "";
  g_free(pem);
  if (certificate.empty() && state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) return;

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

void on_dtls_change(GObject* transport, GParamSpec*, gpointer data) {
  check_peer_certificate(shared_of(data), transport);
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
  connect(connections, transport, "notify::remote-certificate", on_dtls_change, shared);
  check_peer_certificate(*shared, transport);
  return transport_handle;
}

}  // namespace quorvel
