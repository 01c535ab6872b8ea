#include "call/peer_connection.h"

#include "call/fingerprint.h"
#include "call/sdp.h"

#define GST_USE_UNSTABLE_API
#include <arpa/inet.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <mutex>

namespace quorvel {

namespace {

std::unexpected<Error> stack_error(std::string text) {
  return fail(ErrorKind::WebRtc, std::move(text));
}

Status ensure_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = std::string("GStreamer initialisation: ") + (error ? error->message : "failed");
      if (error) g_error_free(error);
    }
  });
  if (!failure.empty()) return stack_error(failure);
  return {};
}

// "stun:host:port" as webrtcbin's "stun://host:port".
Result<std::string> stun_server_uri(const Configuration& configuration) {
  if (configuration.ice_servers.empty()) return std::string();
  if (configuration.ice_servers.size() > 1 || configuration.ice_servers[0].urls.size() != 1) {
    return stack_error("only one ICE server with one URL is supported");
  }
  const std::string& url = configuration.ice_servers[0].urls[0];
  if (!url.starts_with("stun:") || url.size() == 5) {
    return stack_error("unsupported ICE server URL: " + url);
  }
  return "stun://" + url.substr(5);
}

PeerConnectionState from_gst(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::Closed;
  }
  return PeerConnectionState::Unspecified;
}

IceGatheringState from_gst(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::Complete;
  }
  return IceGatheringState::Unspecified;
}

SignalingState from_gst(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Unspecified;
}

IceConnectionState from_gst(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::Unspecified;
}

// The local track's sending path: an appsrc linked to the transceiver's sink pad. It takes
// packets only once the transceiver is negotiated to send, and announces the negotiated payload
// type to the sender.
enum class PeerCheck { Pending, Verified, Refused };

class AppSrcSink final : public PacketSink {
 public:
  AppSrcSink(GstElement* appsrc, std::shared_ptr<const std::atomic<PeerCheck>> peer_check)
      : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), peer_check_(std::move(peer_check)) {}
  ~AppSrcSink() override { gst_object_unref(appsrc_); }
  Status push(std::vector<std::uint8_t> packet) override {
    const int negotiated = payload_type_.load();
    if (negotiated < 0) {
      return stack_error("RTP packet refused: the audio track is not negotiated for sending");
    }
    // Nothing goes to a peer whose certificate was not checked against its description.
    if (peer_check_->load() != PeerCheck::Verified) {
      return stack_error("RTP packet refused: the DTLS peer is not authenticated");
    }
    if (packet.size() < 2 || (packet[1] & 0x7F) != negotiated) {
      return stack_error("RTP packet refused: payload type other than the negotiated " +
                         std::to_string(negotiated));
    }
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    if (flow != GST_FLOW_OK) {
      return stack_error(std::string("RTP packet refused: ") + gst_flow_get_name(flow));
    }
    return {};
  }
  std::uint8_t payload_type() const override {
    const int negotiated = payload_type_.load();
    return negotiated < 0 ? kOpusPayloadType : static_cast<std::uint8_t>(negotiated);
  }
  // The negotiated payload type, or -1 while the track may not send.
  void set_sending(int payload_type) { payload_type_.store(payload_type); }

 private:
  GstElement* appsrc_;
  std::shared_ptr<const std::atomic<PeerCheck>> peer_check_;
  std::atomic<int> payload_type_{-1};
};

}  // namespace

std::vector<std::string> local_ipv4_addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  freeifaddrs(list);
  return addresses;
}

namespace {

// The bind address "0.0.0.0:0": gather on every IPv4 interface (ports chosen by the system).
void bind_all_ipv4_interfaces(GstElement* webrtc, const std::vector<std::string>& addresses) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  if (g_signal_lookup("add-local-ip-address", G_OBJECT_TYPE(ice)) != 0) {
    for (const std::string& address : addresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    }
  }
  g_object_unref(ice);
}

constexpr guint kStunInitialTimeoutMs = 100;
// Connectivity checks are sent up to seven times (libnice's retransmission timer starts at
// 500 ms or more and doubles: the last is sent about 31 s after the first, the check fails about
// 63 s after it).
constexpr guint kStunMaxRetransmissions = 7;
// Checks of the first round after the answer is applied on the offering side are sent once.
constexpr guint kFirstRoundRetransmissions = 1;
// Long enough for the agent to start the first round (one check every 20 ms), and shorter than
// the 500 ms in which a check sent once fails.
constexpr guint kFirstRoundMs = 200;

// libnice's agent inside webrtcbin's ICE object (a new reference), or null.
GObject* nice_agent(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return nullptr;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  g_object_unref(ice);
  return agent;
}

void set_if_present(GObject* object, const char* property, guint value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property) != nullptr) {
    g_object_set(object, property, value, nullptr);
  }
}

// The ICE agent learns addresses from the STUN server only (no UPnP port mappings on the
// operator's router) and uses UDP, as the call binds UDP only.
//
// Checks are retransmitted for about a minute, the console's whole wait for the connection:
// - the answering side starts its checks as soon as it has the offer, long before the other
//   side has the answer; its checks keep its own home router's mapping towards the other side
//   open (routers forget an unanswered UDP flow after about 30 s), so the other side's checks
//   get in when the answer is finally entered;
// - the controlling side nominates the working pair with one more check; if that check went
//   unanswered (a lost packet, a stalled peer) the pair would be lost for good.
void configure_ice_agent(GstElement* webrtc) {
  GObject* agent = nice_agent(webrtc);
  if (agent == nullptr) return;
  for (const char* property : {"upnp", "ice-tcp"}) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), property) != nullptr) {
      g_object_set(agent, property, FALSE, nullptr);
    }
  }
  set_if_present(agent, "stun-initial-timeout", kStunInitialTimeoutMs);
  set_if_present(agent, "stun-max-retransmissions", kStunMaxRetransmissions);
  g_object_unref(agent);
}

// Applying the answer starts the offering (controlling) side's checks. Its agent (regular
// nomination; webrtcbin's agent cannot be switched to aggressive nomination) nominates only
// once the pairs above the working one have failed; through NAT those go to the other side's
// private addresses and never get an answer. Sent once, they fail after 500 ms instead of
// about a minute, and the working pair is nominated at once.
void send_checks_once(GstElement* webrtc) {
  GObject* agent = nice_agent(webrtc);
  if (agent == nullptr) return;
  set_if_present(agent, "stun-max-retransmissions", kFirstRoundRetransmissions);
  g_object_unref(agent);
}

// Called once the answer is applied (its candidates are the agent's, the first round is being
// started): checks started from then on (the nomination, triggered checks) are retransmitted
// again. The switch runs in the agent's own thread after the first round, so a stalled process
// delays both alike.
void retransmit_later_checks(GstElement* webrtc) {
  GObject* agent = nice_agent(webrtc);
  if (agent == nullptr) return;
  GMainContext* context = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "main-context") != nullptr) {
    g_object_get(agent, "main-context", &context, nullptr);
  }
  // The agent's context is borrowed (a pointer property): no reference of ours to release. Without
  // it there is no loop of the agent's to run the timer on, so the limit is lifted at once.
  if (context == nullptr) {
    set_if_present(agent, "stun-max-retransmissions", kStunMaxRetransmissions);
    g_object_unref(agent);
    return;
  }
  GSource* source = g_timeout_source_new(kFirstRoundMs);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        set_if_present(G_OBJECT(data), "stun-max-retransmissions", kStunMaxRetransmissions);
        return G_SOURCE_REMOVE;
      },
      agent, g_object_unref);  // the source holds the agent's reference
  g_source_attach(source, context);
  g_source_unref(source);
}

// The stack answers its promises within milliseconds; a stack that hangs must not hang the call.
constexpr std::chrono::seconds kReplyLimit{10};

// Waits for a GstPromise's reply from a coroutine.
class PendingReply {
 public:
  using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

  explicit PendingReply(const asio::any_io_executor& executor)
      : replied_(std::make_shared<Signal>(executor, 1)) {
    promise_ = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) {
          (*static_cast<std::shared_ptr<Signal>*>(data))->try_send(asio::error_code{}, true);
        },
        new std::shared_ptr<Signal>(replied_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Signal>*>(data); });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { gst_promise_unref(promise_); }

  GstPromise* promise() const { return promise_; }

  // The reply (possibly none) once the promise has been answered, or the stack's error; like
  // every wait of the call, it has a limit.
  asio::awaitable<Result<const GstStructure*>> wait(std::string what) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, kReplyLimit);
    const auto outcome =
        co_await (replied_->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                  limit.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) {
      gst_promise_interrupt(promise_);
      co_return stack_error(what + ": no reply within " + std::to_string(kReplyLimit.count()) +
                            " s");
    }
    if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) {
      co_return stack_error(what + ": no reply");
    }
    const GstStructure* reply = gst_promise_get_reply(promise_);
    if (reply != nullptr && gst_structure_has_field(reply, "error")) {
      GError* error = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      std::string text = what + ": " + (error ? error->message : "failed");
      if (error) g_error_free(error);
      co_return stack_error(text);
    }
    co_return reply;
  }

 private:
  std::shared_ptr<Signal> replied_;
  GstPromise* promise_ = nullptr;
};

// Sender and receiver reports every second (the RTP session's default is five).
void set_report_interval(GstElement* rtpbin) {
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  if (session == nullptr) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval") != nullptr) {
    g_object_set(session, "rtcp-min-interval", static_cast<guint64>(GST_SECOND), nullptr);
  }
  g_object_unref(session);
}

}  // namespace

// What webrtcbin's callbacks reach: the handler, the remote track and the local SSRC.
struct PeerConnection::Shared {
  asio::strand<asio::thread_pool::executor_type> events;
  asio::any_io_executor executor;
  std::shared_ptr<PeerConnectionEvents> handler;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* rtpbin = nullptr;
  MediaEngine engine;
  InterceptorRegistry interceptors;
  std::shared_ptr<LocalTrack> track;
  GstElement* appsrc = nullptr;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  std::shared_ptr<AppSrcSink> sink;
  // The Opus stream of the remote offer being answered, and the descriptions applied so far.
  std::optional<OpusAudio> offered;
  std::optional<std::string> local_sdp;
  std::optional<std::string> remote_sdp;
  std::atomic<std::uint32_t> local_ssrc{0};
  // The Opus payload type the other side sends with, once negotiated (-1: not yet).
  std::atomic<int> remote_payload_type{-1};
  std::atomic<std::shared_ptr<RemoteTrack>> remote_track;
  // The DTLS peer's authentication: the remote description's fingerprints (stored before that
  // description reaches the stack, so before any handshake), where the check stands, and the
  // stack's connected state held back until the check has passed.
  std::atomic<std::shared_ptr<const std::vector<Fingerprint>>> remote_fingerprints;
  std::shared_ptr<std::atomic<PeerCheck>> peer_check =
      std::make_shared<std::atomic<PeerCheck>>(PeerCheck::Pending);
  std::mutex connected_gate;
  bool stack_connected = false;       // under connected_gate
  bool connected_reported = false;    // under connected_gate
  GObject* dtls_transport = nullptr;  // a reference, once watched
  std::vector<std::pair<gpointer, gulong>> connections;
  bool closed = false;

  explicit Shared(asio::thread_pool& workers)
      : events(asio::make_strand(workers.get_executor())), executor(workers.get_executor()) {}

  // Runs `event` on the handler, on the workers, after the events posted before it.
  template <typename Event>
  void post(Event event) {
    asio::post(events, [handler = handler, event = std::move(event)]() { event(*handler); });
  }
};

namespace {

using Shared = PeerConnection::Shared;

// The shared state travels to GLib callbacks as a heap copy of the shared handle.
gpointer hold(const std::shared_ptr<Shared>& shared) { return new std::shared_ptr<Shared>(shared); }
void release(gpointer data, GClosure* = nullptr) {
  delete static_cast<std::shared_ptr<Shared>*>(data);
}
Shared& shared_of(gpointer data) { return **static_cast<std::shared_ptr<Shared>*>(data); }

template <typename Callback>
void connect(gpointer element, const char* signal, Callback callback,
             const std::shared_ptr<Shared>& shared) {
  const gulong id = g_signal_connect_data(element, signal, G_CALLBACK(callback), hold(shared),
                                          release, GConnectFlags{});
  shared->connections.emplace_back(element, id);
}

void on_negotiation_needed(GstElement*, gpointer data) {
  shared_of(data).post([](PeerConnectionEvents& h) { h.on_negotiation_needed(); });
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  shared_of(data).post([event = IceCandidateEvent{candidate ? candidate : "", mline}](
                           PeerConnectionEvents& h) { h.on_ice_candidate(event); });
}

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEGatheringState state{};
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  shared_of(data).post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_ice_gathering_state_change(state);
  });
}

void post_connected(Shared& shared) {
  shared.post([](PeerConnectionEvents& h) {
    h.on_peer_connection_state_change(PeerConnectionState::Connected);
  });
}

// The connected state counts only once the peer's certificate matched its description.
void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  Shared& shared = shared_of(data);
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    const std::lock_guard lock(shared.connected_gate);
    shared.stack_connected = true;
    if (shared.peer_check->load() != PeerCheck::Verified || shared.connected_reported) return;
    shared.connected_reported = true;
    post_connected(shared);
    return;
  }
  shared.post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_peer_connection_state_change(state);
  });
}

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

void on_signaling_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCSignalingState state{};
  g_object_get(webrtc, "signaling-state", &state, nullptr);
  shared_of(data).post(
      [state = from_gst(state)](PeerConnectionEvents& h) { h.on_signaling_state_change(state); });
}

void on_ice_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEConnectionState state{};
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  shared_of(data).post([state = from_gst(state)](PeerConnectionEvents& h) {
    h.on_ice_connection_state_change(state);
  });
}

void on_data_channel(GstElement*, GObject*, gpointer data) {
  shared_of(data).post(
      [](PeerConnectionEvents& h) { h.on_data_channel(std::make_shared<DataChannelHandle>()); });
}

std::uint32_t rtcp_sender_ssrc(const guint8* bytes, gsize size) {
  if (size < 8) return 0;
  return (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
         (std::uint32_t{bytes[6]} << 8) | std::uint32_t{bytes[7]};
}

// Takes an incoming packet away from the RTP session when it belongs to the remote track: every
// RTP packet, and RTCP sent under the local SSRC. Returns true when the packet was taken.
bool take_incoming(Shared& shared, GstBuffer* buffer, bool rtcp) {
  // Nothing from a peer that has not been authenticated reaches the track or the RTP session.
  if (shared.peer_check->load() != PeerCheck::Verified) return true;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  bool taken = true;
  if (rtcp) {
    const std::uint32_t local = shared.local_ssrc.load();
    taken = local != 0 && rtcp_sender_ssrc(map.data, map.size) == local;
  }
  // RTP of another payload type than the negotiated Opus one is taken away but not delivered.
  const int payload_type = shared.remote_payload_type.load();
  const bool deliver =
      rtcp || payload_type < 0 || (map.size >= 2 && (map.data[1] & 0x7F) == payload_type);
  if (taken && deliver) {
    if (std::shared_ptr<RemoteTrack> track = shared.remote_track.load()) {
      track->deliver(TrackEvent{rtcp ? TrackEvent::Kind::Rtcp : TrackEvent::Kind::Rtp,
                                std::vector<std::uint8_t>(map.data, map.data + map.size)});
    }
  }
  gst_buffer_unmap(buffer, &map);
  return taken;
}

struct ProbeContext {
  std::shared_ptr<Shared> shared;
  bool rtcp;
};

GstPadProbeReturn on_incoming(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& context = *static_cast<ProbeContext*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    return take_incoming(*context.shared, GST_PAD_PROBE_INFO_BUFFER(info), context.rtcp)
               ? GST_PAD_PROBE_DROP
               : GST_PAD_PROBE_OK;
  }
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = gst_buffer_list_length(list); i > 0; --i) {
      if (take_incoming(*context.shared, gst_buffer_list_get(list, i - 1), context.rtcp)) {
        gst_buffer_list_remove(list, i - 1, 1);
      }
    }
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  return GST_PAD_PROBE_OK;
}

void on_rtpbin_pad_added(GstElement*, GstPad* pad, gpointer data) {
  gchar* name = gst_pad_get_name(pad);
  const std::string pad_name = name ? name : "";
  g_free(name);
  const bool rtp = pad_name.starts_with("recv_rtp_sink_");
  const bool rtcp = pad_name.starts_with("recv_rtcp_sink_");
  if (!rtp && !rtcp) return;
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_incoming, new ProbeContext{*static_cast<std::shared_ptr<Shared>*>(data), rtcp},
      [](gpointer p) { delete static_cast<ProbeContext*>(p); });
}

bool created_answer(const char* signal) { return std::string_view(signal) == "create-answer"; }

// The caps with which the local track sends and its transceiver negotiates.
Status prefer_offered_codec(Shared& shared, const OpusAudio& offered) {
  if (shared.transceiver == nullptr || shared.appsrc == nullptr) return {};
  const std::string text = answer_codec_caps(offered, shared.local_ssrc.load());
  GstCaps* caps = gst_caps_from_string(text.c_str());
  if (caps == nullptr) return stack_error("codec caps cannot be parsed: " + text);
  g_object_set(shared.transceiver, "codec-preferences", caps, nullptr);
  g_object_set(shared.appsrc, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return {};
}

// Whether the stack has bound the transceiver to a media section in which it sends.
bool transceiver_sends(Shared& shared) {
  if (shared.transceiver == nullptr) return false;
  gchar* mid = nullptr;
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  g_object_get(shared.transceiver, "mid", &mid, "current-direction", &direction, nullptr);
  const bool bound = mid != nullptr;
  g_free(mid);
  return bound && (direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                   direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY);
}

// Once both descriptions are applied, the track may send exactly when the negotiation and the
// stack's transceiver say so, with the Opus payload type of the answer.
void update_sending(Shared& shared, bool answer_is_local) {
  if (!shared.sink) return;
  if (!shared.local_sdp || !shared.remote_sdp) {
    shared.sink->set_sending(-1);
    return;
  }
  const Result<OpusAudio> negotiated =
      find_opus_audio(answer_is_local ? *shared.local_sdp : *shared.remote_sdp);
  if (negotiated) shared.remote_payload_type.store(negotiated->payload_type);
  if (!negotiated || !local_may_send(*shared.local_sdp, *shared.remote_sdp) ||
      !transceiver_sends(shared)) {
    shared.sink->set_sending(-1);
    return;
  }
  GstCaps* current = nullptr;
  g_object_get(shared.appsrc, "caps", &current, nullptr);
  if (current != nullptr) {
    GstCaps* caps = gst_caps_copy(current);
    gst_caps_set_simple(caps, "payload", G_TYPE_INT, int{negotiated->payload_type}, nullptr);
    g_object_set(shared.appsrc, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_caps_unref(current);
  }
  shared.sink->set_sending(negotiated->payload_type);
}

}  // namespace

}  // namespace quorvel

namespace quorvel {

Result<std::unique_ptr<PeerConnection>> PeerConnection::build(
    const Configuration& configuration, MediaEngine engine, InterceptorRegistry interceptors,
    std::shared_ptr<PeerConnectionEvents> handler, const std::vector<std::string>& bind_addresses,
    asio::thread_pool& workers, const HostAddresses& host_addresses) {
  if (Status ready = ensure_gstreamer(); !ready) return std::unexpected(ready.error());
  for (const std::string& address : bind_addresses) {
    if (address != "0.0.0.0:0") return stack_error("unsupported bind address: " + address);
  }
  Result<std::string> stun = stun_server_uri(configuration);
  if (!stun) return std::unexpected(stun.error());

  std::unique_ptr<PeerConnection> connection(new PeerConnection());
  auto shared = std::make_shared<Shared>(workers);
  connection->shared_ = shared;
  shared->handler = std::move(handler);
  shared->engine = std::move(engine);
  shared->interceptors = interceptors;

  shared->pipeline = gst_pipeline_new(nullptr);
  shared->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (shared->pipeline == nullptr || shared->webrtc == nullptr) {
    if (shared->webrtc) gst_object_unref(shared->webrtc);
    return stack_error("the GStreamer element webrtcbin is not available");
  }
  gst_bin_add(GST_BIN(shared->pipeline), shared->webrtc);
  g_object_set(shared->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!stun->empty()) g_object_set(shared->webrtc, "stun-server", stun->c_str(), nullptr);
  configure_ice_agent(shared->webrtc);
  bind_all_ipv4_interfaces(shared->webrtc, host_addresses());
  // Nothing reads the bus; its messages are dropped as they come. A sync handler that drops a
  // message owns it (each message holds its source, so a kept one keeps the pipeline alive).
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(shared->pipeline));
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer) {
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      nullptr, nullptr);
  gst_object_unref(bus);

  connect(shared->webrtc, "on-negotiation-needed", on_negotiation_needed, shared);
  connect(shared->webrtc, "on-ice-candidate", on_ice_candidate, shared);
  connect(shared->webrtc, "on-data-channel", on_data_channel, shared);
  connect(shared->webrtc, "notify::ice-gathering-state", on_gathering_state, shared);
  connect(shared->webrtc, "notify::connection-state", on_connection_state, shared);
  connect(shared->webrtc, "notify::signaling-state", on_signaling_state, shared);
  connect(shared->webrtc, "notify::ice-connection-state", on_ice_connection_state, shared);

  shared->rtpbin = gst_bin_get_by_name(GST_BIN(shared->webrtc), "rtpbin");
  if (shared->rtpbin == nullptr) return stack_error("webrtcbin without its rtpbin");
  connect(shared->rtpbin, "pad-added", on_rtpbin_pad_added, shared);

  if (gst_element_set_state(shared->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return stack_error("the peer connection cannot be started");
  }
  return connection;
}

PeerConnection::~PeerConnection() {
  if (!shared_) return;
  if (shared_->pipeline != nullptr) gst_element_set_state(shared_->pipeline, GST_STATE_NULL);
  for (const auto& [element, id] : shared_->connections) g_signal_handler_disconnect(element, id);
  shared_->connections.clear();
  if (shared_->dtls_transport != nullptr) g_object_unref(shared_->dtls_transport);
  shared_->dtls_transport = nullptr;
  if (std::shared_ptr<RemoteTrack> track = shared_->remote_track.exchange(nullptr)) track->end();
  if (shared_->transceiver != nullptr) gst_object_unref(shared_->transceiver);
  shared_->transceiver = nullptr;
  shared_->appsrc = nullptr;
  if (shared_->rtpbin != nullptr) gst_object_unref(shared_->rtpbin);
  if (shared_->pipeline != nullptr) gst_object_unref(shared_->pipeline);
  shared_->rtpbin = shared_->webrtc = shared_->pipeline = nullptr;
  // The handler stays until the last callback's hold on the shared state is released: a GLib
  // thread may still be posting to it.
  shared_->track.reset();
}

Status PeerConnection::add_track(const std::shared_ptr<LocalTrack>& track) {
  const MediaStreamTrack& description = track->description();
  if (description.kind != MediaKind::Audio || description.encodings.size() != 1) {
    return stack_error("only an audio track with one encoding is supported");
  }
  const std::uint32_t ssrc = description.encodings.front().ssrc;
  Result<std::string> caps_text = audio_codec_caps(shared_->engine, ssrc);
  if (!caps_text) return std::unexpected(caps_text.error());
  GstCaps* caps = gst_caps_from_string(caps_text->c_str());
  if (caps == nullptr) return stack_error("codec caps cannot be parsed: " + *caps_text);

  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  if (appsrc == nullptr) {
    gst_caps_unref(caps);
    return stack_error("the GStreamer element appsrc is not available");
  }
  g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
               TRUE, nullptr);
  gst_bin_add(GST_BIN(shared_->pipeline), appsrc);

  GstPadTemplate* pad_template =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(shared_->webrtc), "sink_%u");
  GstPad* sink = gst_element_request_pad(shared_->webrtc, pad_template, nullptr, caps);
  if (sink == nullptr) {
    gst_caps_unref(caps);
    return stack_error("webrtcbin refused a sending pad");
  }
  g_object_set(sink, "msid", description.stream_id.c_str(), nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) {
    gst_object_unref(sink);
    gst_caps_unref(caps);
    return stack_error("webrtcbin gave the sending pad no transceiver");
  }
  // NACK only for codecs announcing it; the Opus codec does not.
  bool nack = false;
  for (const RtcpFeedback& feedback : description.encodings.front().codec.rtcp_feedback) {
    nack = nack || (feedback.type == "nack" && feedback.parameter.empty());
  }
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
               "codec-preferences", caps, "do-nack", nack && shared_->interceptors.nack_generator,
               nullptr);
  shared_->transceiver = transceiver;  // the reference taken by "transceiver"
  shared_->appsrc = appsrc;
  gst_caps_unref(caps);

  GstPad* source = gst_element_get_static_pad(appsrc, "src");
  const GstPadLinkReturn linked = gst_pad_link(source, sink);
  gst_object_unref(source);
  gst_object_unref(sink);
  if (linked != GST_PAD_LINK_OK) return stack_error("the track cannot be linked to webrtcbin");
  if (!gst_element_sync_state_with_parent(appsrc)) return stack_error("the track cannot start");

  shared_->local_ssrc.store(ssrc);
  shared_->track = track;
  shared_->sink = std::make_shared<AppSrcSink>(appsrc, shared_->peer_check);
  track->bind(shared_->sink);
  return {};
}

asio::awaitable<Result<SessionDescription>> PeerConnection::create_description(
    const char* signal, const char* reply_field) {
  PendingReply pending(shared_->executor);
  g_signal_emit_by_name(shared_->webrtc, signal, nullptr, pending.promise());
  Result<const GstStructure*> reply = co_await pending.wait(signal);
  if (!reply) co_return std::unexpected(reply.error());
  GstWebRTCSessionDescription* created = nullptr;
  if (*reply == nullptr ||
      !gst_structure_get(*reply, reply_field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created,
                         nullptr) ||
      created == nullptr) {
    co_return stack_error(std::string(signal) + ": no description");
  }
  SessionDescription description{gst_webrtc_sdp_type_to_string(created->type),
                                 sdp_text(*created->sdp)};
  gst_webrtc_session_description_free(created);
  // The stack echoes its codec preferences whatever the offer held; the answer follows the offer.
  if (created_answer(signal) && shared_->offered) {
    description.sdp = answer_following_offer(description.sdp, *shared_->offered);
  }
  // The track identifiers reach the description only through its text.
  if (shared_->track) {
    const MediaStreamTrack& track = shared_->track->description();
    description.sdp = with_track_msid(std::move(description.sdp), track.stream_id, track.track_id);
    description.sdp =
        with_codec_names(std::move(description.sdp), shared_->engine.codecs(MediaKind::Audio));
  }
  co_return description;
}

asio::awaitable<Result<SessionDescription>> PeerConnection::create_offer() {
  co_return co_await create_description("create-offer", "offer");
}

asio::awaitable<Result<SessionDescription>> PeerConnection::create_answer() {
  co_return co_await create_description("create-answer", "answer");
}

asio::awaitable<Status> PeerConnection::set_local_description(
    const SessionDescription& description) {
  Result<WebRtcDescriptionPtr> converted = to_webrtc_description(description);
  if (!converted) co_return std::unexpected(converted.error());
  PendingReply pending(shared_->executor);
  g_signal_emit_by_name(shared_->webrtc, "set-local-description", converted->get(),
                        pending.promise());
  converted->reset();
  Result<const GstStructure*> reply = co_await pending.wait("set-local-description");
  if (!reply) co_return std::unexpected(reply.error());
  if (shared_->interceptors.sender_reports || shared_->interceptors.receiver_reports) {
    set_report_interval(shared_->rtpbin);
  }
  shared_->local_sdp = description.sdp;
  update_sending(*shared_, description.type == "answer");
  watch_dtls_transport(shared_);
  co_return Status{};
}

std::optional<SessionDescription> PeerConnection::local_description() const {
  GstWebRTCSessionDescription* current = nullptr;
  g_object_get(shared_->webrtc, "local-description", &current, nullptr);
  if (current == nullptr) return std::nullopt;
  SessionDescription description{gst_webrtc_sdp_type_to_string(current->type),
                                 sdp_text(*current->sdp)};
  gst_webrtc_session_description_free(current);
  return description;
}

asio::awaitable<Status> PeerConnection::set_remote_description(
    const SessionDescription& description) {
  Result<WebRtcDescriptionPtr> converted = to_webrtc_description(description);
  if (!converted) co_return std::unexpected(converted.error());
  // The fingerprints that the peer's certificate must match; the stack itself does not check.
  Result<std::vector<Fingerprint>> fingerprints = transport_fingerprints(description.sdp);
  if (!fingerprints) {
    co_return stack_error("set-remote-description: " + fingerprints.error().message);
  }
  shared_->remote_fingerprints.store(
      std::make_shared<const std::vector<Fingerprint>>(std::move(*fingerprints)));
  // An offer is answered from its own Opus stream: the transceiver takes the offer's payload
  // type, feedback and extension id before the stack matches it to the offer's section.
  if (description.type == "offer") {
    Result<OpusAudio> offered = find_opus_audio(description.sdp);
    if (!offered) {
      co_return stack_error("set-remote-description: " + offered.error().message);
    }
    if (Status matched = prefer_offered_codec(*shared_, *offered); !matched) co_return matched;
    shared_->offered = *offered;
  }
  const bool answer = description.type == "answer";
  if (answer) send_checks_once(shared_->webrtc);
  PendingReply pending(shared_->executor);
  g_signal_emit_by_name(shared_->webrtc, "set-remote-description", converted->get(),
                        pending.promise());
  converted->reset();
  Result<const GstStructure*> reply = co_await pending.wait("set-remote-description");
  if (answer) retransmit_later_checks(shared_->webrtc);
  if (!reply) co_return std::unexpected(reply.error());
  shared_->remote_sdp = description.sdp;
  update_sending(*shared_, description.type == "offer");
  watch_dtls_transport(shared_);

  // As in the W3C model, the remote track is announced when a description in which the other
  // side sends audio is applied; its packets follow once the connection carries them.
  if (sends_audio(description.sdp) && !shared_->remote_track.load()) {
    auto track = std::make_shared<RemoteTrack>(shared_->executor);
    shared_->remote_track.store(track);
    shared_->post([track](PeerConnectionEvents& h) { h.on_track(track); });
  }
  co_return Status{};
}

Status PeerConnection::close() {
  if (shared_->closed) return {};
  shared_->closed = true;
  if (gst_element_set_state(shared_->pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    return stack_error("the peer connection cannot be closed");
  }
  if (std::shared_ptr<RemoteTrack> track = shared_->remote_track.exchange(nullptr)) track->end();
  return {};
}

std::string with_codec_names(std::string sdp, const std::vector<CodecDescription>& codecs) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  if (!message) return sdp;
  for (guint m = 0; m < gst_sdp_message_medias_len(message->get()); ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message->get(), m));
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      if (attribute->key == nullptr || std::string_view(attribute->key) != "rtpmap" ||
          attribute->value == nullptr) {
        continue;
      }
      const std::string value = attribute->value;  // "PT NAME/RATE[/CHANNELS]"
      for (const CodecDescription& codec : codecs) {
        const std::string prefix = std::to_string(codec.payload_type) + " ";
        const std::size_t slash = codec.mime_type.find('/');
        const std::size_t name_end = value.find('/', prefix.size());
        if (!value.starts_with(prefix) || slash == std::string::npos ||
            name_end == std::string::npos) {
          continue;
        }
        const std::string renamed =
            prefix + codec.mime_type.substr(slash + 1) + value.substr(name_end);
        GstSDPAttribute replacement;
        gst_sdp_attribute_set(&replacement, "rtpmap", renamed.c_str());
        gst_sdp_media_replace_attribute(media, i, &replacement);
        break;
      }
    }
  }
  return sdp_text(*message->get());
}

std::string with_track_msid(std::string sdp, const std::string& stream_id,
                            const std::string& track_id) {
  Result<SdpMessagePtr> message = parse_sdp(sdp);
  if (!message) return sdp;
  const std::string msid = stream_id + " " + track_id;
  for (guint m = 0; m < gst_sdp_message_medias_len(message->get()); ++m) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message->get(), m));
    if (gst_sdp_media_get_media(media) == nullptr ||
        std::string_view(gst_sdp_media_get_media(media)) != "audio") {
      continue;
    }
    bool msid_written = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
      if (attribute->key == nullptr) continue;
      const std::string_view key = attribute->key;
      std::string value = attribute->value != nullptr ? attribute->value : "";
      if (key == "msid") {
        value = msid;
        msid_written = true;
      } else if (key == "ssrc" && value.find(" msid:") != std::string::npos) {
        value = value.substr(0, value.find(" msid:")) + " msid:" + msid;
      } else {
        continue;
      }
      GstSDPAttribute replacement;
      gst_sdp_attribute_set(&replacement, std::string(key).c_str(), value.c_str());
      gst_sdp_media_replace_attribute(media, i, &replacement);
    }
    if (!msid_written) gst_sdp_media_add_attribute(media, "msid", msid.c_str());
  }
  return sdp_text(*message->get());
}

}  // namespace quorvel
