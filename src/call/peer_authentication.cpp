#include "call/peer_authentication.h"

namespace quorvel {

void post_connected(Shared& shared) {
  shared.post([](PeerConnectionEvents& h) {
    h.on_peer_connection_state_change(PeerConnectionState::Connected);
  });
}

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
    shared.post([](PeerConnectionEvents& h) { h.on_peer_certificate_refused(); });
    return;
  }
  const std::lock_guard lock(shared.connected_gate);
  if (shared.stack_connected && !shared.connected_reported) {
    shared.connected_reported = true;
    post_connected(shared);
  }
}

void on_dtls_change(GObject* transport, GParamSpec*, gpointer data) {
  check_peer_certificate(shared_of(data), transport);
}

}  // namespace

// Watches the DTLS transport of the audio transceiver (the bundle's only one) once the stack has
// made it.
void watch_dtls_transport(const std::shared_ptr<Shared>& shared) {
  if (shared->dtls_transport != nullptr || shared->transceiver == nullptr) return;
  GObject* sender = nullptr;
  g_object_get(shared->transceiver, "sender", &sender, nullptr);
  if (sender == nullptr) return;
  GObject* transport = nullptr;
  g_object_get(sender, "transport", &transport, nullptr);
  g_object_unref(sender);
  if (transport == nullptr) return;
  shared->dtls_transport = transport;
  connect(transport, "notify::state", on_dtls_change, shared);
  connect(transport, "notify::remote-certificate", on_dtls_change, shared);
  check_peer_certificate(*shared, transport);
}

}  // namespace quorvel
