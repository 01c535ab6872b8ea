#include "call/stack_events.h"

#include <string>
#include <string_view>

namespace quorvel {

namespace {

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state{};
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  shared_of(data).events.report_gathering_state(state);
}

// The connected state counts only once the peer's certificate matched its description.
void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  Shared& shared = shared_of(data);
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    shared.report(shared.authentication->stack_connected());
    return;
  }
  shared.events.report_connection_state(state);
}

std::string string_property(GObject* object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The transport's state or certificate changed. The transport announces only its state, after
// the handshake; by then the decoder below has normally settled the check already. A peer that
// ends its handshake without a certificate is refused here.
void check_transport(Shared& shared, GObject* transport) {
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(transport, "state", &state, nullptr);
  shared.report(
      shared.authentication->certificate(string_property(transport, "remote-certificate"),
                                         state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED));
}

void on_dtls_change(GObject* transport, GParamSpec*, gpointer data) {
  check_transport(shared_of(data), transport);
}

// The DTLS decoder announces the peer's certificate from inside the handshake, before the SRTP
// keys exist, so the check is settled before the first packet from the peer can be decrypted:
// nothing the peer sends right after its handshake is dropped for want of the check.
void on_peer_pem(GObject* decoder, GParamSpec*, gpointer data) {
  Shared& shared = shared_of(data);
  shared.report(shared.authentication->certificate(string_property(decoder, "peer-pem"), false));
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

void connect_stack_events(GstElement* webrtc, SignalConnections& connections,
                          const std::shared_ptr<Shared>& shared) {
  connect(connections, webrtc, "notify::ice-gathering-state", on_gathering_state, shared);
  connect(connections, webrtc, "notify::connection-state", on_connection_state, shared);
  connect(connections, webrtc, "deep-element-added", on_element_added, shared);
}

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

}  // namespace quorvel
