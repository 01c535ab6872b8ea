/*
 * Runs one call's WebRTC connection on a GStreamer pipeline that holds webrtcbin and the track's
 * appsrc. build configures and starts the pipeline, add_track links the appsrc to a transceiver,
 * and the description coroutines emit a webrtcbin action signal and wait for its promise. Applied
 * descriptions are kept in local_sdp_ and remote_sdp_; once both are there, update_sending opens
 * or shuts the outgoing track. The Shared object carries the SSRC, payload type, authentication,
 * remote track and events between this class and the stack's callbacks. close stops the pipeline,
 * and the destructor calls it too.
 */
#include "call/peer_connection.h"

#include "call/gst_handles.h"
#include "call/ice_record.h"
#include "call/ice_report.h"
#include "call/ice_tuning.h"
#include "call/incoming_tap.h"
#include "call/peer_shared.h"
#include "call/promise_reply.h"
#include "call/sdp.h"
#include "call/stack_events.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>

namespace quorvel {

namespace {

std::unexpected<Error> stack_error(std::string text) {
  return fail(ErrorKind::WebRtc, std::move(text));
}

Status ensure_gstreamer() {
  // The result of the single attempt is kept, so each later call reports the same failure.
  // call_once holds concurrent callers until the first has finished, so `failure` is no longer
  // written when it is read.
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
  // An empty string means no STUN server; build then leaves "stun-server" unset.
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

// Sender and receiver reports every second (the RTP session's default is five).
void set_report_interval(GstElement* rtpbin) {
  GObject* found = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &found);
  const GObjectHandle<GObject> session(found);
  // While rtpbin has no session 0 there is nothing to set, and that is no error.
  if (!session) return;
  // Setting a property that the class lacks would make GObject log a warning, hence the lookup
  // first. The value is in nanoseconds, so GST_SECOND is one second.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(found), "rtcp-min-interval") != nullptr) {
    g_object_set(found, "rtcp-min-interval", static_cast<guint64>(GST_SECOND), nullptr);
  }
}

bool created_answer(const char* signal) { return std::string_view(signal) == "create-answer"; }

}  // namespace

Status PeerConnection::prefer_offered_codec(const OpusAudio& offered) {
  // Without an added track there is no transceiver to adapt, and the offer can still be applied.
  if (!transceiver_ || appsrc_ == nullptr) return {};
  const std::string text = answer_codec_caps(offered, shared_->local_ssrc.load());
  const CapsHandle caps(gst_caps_from_string(text.c_str()));
  if (!caps) return stack_error("codec caps cannot be parsed: " + text);
  // The transceiver and the appsrc get the same caps, so the stream that is pushed matches the
  // codec that is announced.
  g_object_set(transceiver_.get(), "codec-preferences", caps.get(), nullptr);
  g_object_set(appsrc_, "caps", caps.get(), nullptr);
  return {};
}

// Whether the stack has bound the transceiver to a media section in which it sends.
bool PeerConnection::transceiver_sends() const {
  if (!transceiver_) return false;
  gchar* mid = nullptr;
  GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
  // "current-direction" is the negotiated direction, not the one asked for: add_track requests
  // SENDRECV, yet the negotiation may end in RECVONLY or INACTIVE. "mid" is null until the
  // transceiver belongs to a media section, and comes as a copy to be freed here.
  g_object_get(transceiver_.get(), "mid", &mid, "current-direction", &direction, nullptr);
  const bool bound = mid != nullptr;
  g_free(mid);
  return bound && (direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV ||
                   direction == GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY);
}

// Once both descriptions are applied, the track may send exactly when the negotiation and the
// stack's transceiver say so, with the Opus payload type of the answer.
void PeerConnection::update_sending(bool answer_is_local) {
  if (!outgoing_) return;
  // Between offer and answer only one description is there; -1 makes OutgoingTrack refuse packets
  // until the other one is applied.
  if (!local_sdp_ || !remote_sdp_) {
    outgoing_->set_sending(-1);
    return;
  }
  // The answer decides the payload type. If this side offered 111 and the remote answer is
  // applied, answer_is_local is false and the type is read from remote_sdp_.
  const Result<OpusAudio> negotiated =
      find_opus_audio(answer_is_local ? *local_sdp_ : *remote_sdp_);
  // Stored even when this side may not send, because the incoming tap filters received RTP by this
  // type.
  if (negotiated) shared_->remote_payload_type.store(negotiated->payload_type);
  if (!negotiated || !local_may_send(*local_sdp_, *remote_sdp_) || !transceiver_sends()) {
    outgoing_->set_sending(-1);
    return;
  }
  GstCaps* current = nullptr;
  g_object_get(appsrc_, "caps", &current, nullptr);
  const CapsHandle current_caps(current);
  if (current_caps) {
    // Caps that others hold a reference to must not be changed, so the payload is set on a copy.
    const CapsHandle caps(gst_caps_copy(current_caps.get()));
    gst_caps_set_simple(caps.get(), "payload", G_TYPE_INT, int{negotiated->payload_type}, nullptr);
    g_object_set(appsrc_, "caps", caps.get(), nullptr);
  }
  // Sending opens last, once the appsrc has its final caps, so no packet is accepted under the old
  // payload type.
  outgoing_->set_sending(negotiated->payload_type);
}

std::optional<SelectedPair> PeerConnection::selected_pair() const {
  if (!dtls_transport_) return std::nullopt;
  // The member function hides the free function of the same name, so the namespace must be spelled
  // out; watch_dtls_transport has the same need.
  return quorvel::selected_pair(webrtc_, dtls_transport_.get());
}

bool PeerConnection::dtls_client() const {
  // False means either that this side is the DTLS server or that there is no transport yet.
  if (!dtls_transport_) return false;
  gboolean client = FALSE;
  // g_object_get writes a gboolean, which is as wide as an int, so a C++ bool must not be passed
  // here.
  g_object_get(dtls_transport_.get(), "client", &client, nullptr);
  return client != FALSE;
}

void PeerConnection::watch_dtls_transport() {
  // Called after each applied description: while no transport has been found the next call tries
  // again, and once it is found it is not watched twice.
  if (!dtls_transport_) {
    dtls_transport_ = quorvel::watch_dtls_transport(transceiver_.get(), connections_, shared_);
  }
}

PeerConnection::PeerConnection(StatusSink& status, const asio::any_io_executor& session,
                               asio::thread_pool& workers)
    : shared_(std::make_shared<Shared>(status, session)), replies_(workers.get_executor()) {}

Result<std::unique_ptr<PeerConnection>> PeerConnection::build(
    const Configuration& configuration, StatusSink& status, const asio::any_io_executor& session,
    const std::vector<std::string>& bind_addresses, asio::thread_pool& workers,
    const HostAddresses& host_addresses) {
  // GStreamer has to be initialised before the first element is made. The address and URL checks
  // also come first, so bad settings fail before anything is created.
  if (Status ready = ensure_gstreamer(); !ready) return std::unexpected(ready.error());
  for (const std::string& address : bind_addresses) {
    if (address != "0.0.0.0:0") return stack_error("unsupported bind address: " + address);
  }
  Result<std::string> stun = stun_server_uri(configuration);
  if (!stun) return std::unexpected(stun.error());

  // From here on an early return destroys `connection`, and its destructor closes whatever
  // pipeline has been set up.
  std::unique_ptr<PeerConnection> connection(new PeerConnection(status, session, workers));
  PeerConnection& peer = *connection;

  // A new pipeline has a floating reference; ref_sink turns it into one that the handle owns.
  peer.pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (webrtc == nullptr) return stack_error("the GStreamer element webrtcbin is not available");
  gst_bin_add(GST_BIN(peer.pipeline_.get()), webrtc);  // the pipeline owns it from here
  peer.webrtc_ = webrtc;
  // With max-bundle all media shares one transport, which fits the single dtls_transport_ kept
  // here.
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (!stun->empty()) g_object_set(webrtc, "stun-server", stun->c_str(), nullptr);
  if (configuration.turn_relay) {
    g_object_set(webrtc, "turn-server", stack_turn_uri(*configuration.turn_relay).c_str(), nullptr);
    // Remembered so that close waits for the relay only when one was configured.
    peer.relay_configured_ = true;
  }
  configure_ice_agent(webrtc);
  if (configuration.record) record_ice_events(webrtc, peer.connections_, configuration.record);
  bind_all_ipv4_interfaces(webrtc, host_addresses());
  // Nothing reads the bus; its messages are dropped as they come. A sync handler that drops a
  // message owns it (each message holds its source, so a kept one keeps the pipeline alive).
  const GstHandle<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(peer.pipeline_.get())));
  gst_bus_set_sync_handler(
      bus.get(),
      [](GstBus*, GstMessage* message, gpointer) {
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      nullptr, nullptr);

  connect_stack_events(webrtc, peer.connections_, peer.shared_);

  peer.rtpbin_.reset(gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin"));
  if (!peer.rtpbin_) return stack_error("webrtcbin without its rtpbin");
  // "pad-added" does not report pads that already exist, so the tap is hooked up before any
  // description can make rtpbin add receiving pads.
  connect(peer.connections_, peer.rtpbin_.get(), "pad-added", on_rtpbin_pad_added, peer.shared_);

  // Started last, when the agent's settings and the signal handlers are in place, so that no early
  // event is missed.
  if (gst_element_set_state(peer.pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return stack_error("the peer connection cannot be started");
  }
  return connection;
}

// The members then release, in order: the signal connections (no callback runs after them), the
// shared state's hold, the DTLS transport, the transceiver, rtpbin and the pipeline.
PeerConnection::~PeerConnection() {
  // Returns at once if close has already run.
  if (pipeline_) (void)close();
  // close returns before ending the track when the state change fails, so that case is covered
  // here. The exchange leaves null behind, so the track is not ended a second time.
  if (std::shared_ptr<RemoteTrack> track = shared_->remote_track.exchange(nullptr)) track->end();
  shared_->events.abandon();
}

PeerEvents& PeerConnection::events() { return shared_->events; }

Status PeerConnection::add_track(const std::shared_ptr<LocalTrack>& track) {
  const MediaStreamTrack& description = track->description();
  const std::uint32_t ssrc = description.ssrc;
  const std::string caps_text = opus_caps(ssrc);
  const CapsHandle caps(gst_caps_from_string(caps_text.c_str()));
  if (!caps) return stack_error("codec caps cannot be parsed: " + caps_text);

  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  if (appsrc == nullptr) return stack_error("the GStreamer element appsrc is not available");
  // OutgoingTrack pushes buffers without timestamps; "do-timestamp" makes appsrc stamp each with
  // the running time at which it arrives.
  g_object_set(appsrc, "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME,
               "do-timestamp", TRUE, nullptr);
  gst_bin_add(GST_BIN(pipeline_.get()), appsrc);  // the pipeline owns it from here

  GstPadTemplate* pad_template =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
  // Requesting a sink pad makes webrtcbin create the transceiver that is read from the pad below.
  const GstHandle<GstPad> sink(gst_element_request_pad(webrtc_, pad_template, nullptr, caps.get()));
  if (!sink) return stack_error("webrtcbin refused a sending pad");
  g_object_set(sink.get(), "msid", description.stream_id.c_str(), nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink.get(), "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return stack_error("webrtcbin gave the sending pad no transceiver");
  transceiver_.reset(transceiver);  // the reference taken by "transceiver"
  // No NACK: Opus does not announce it.
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
               "codec-preferences", caps.get(), "do-nack", FALSE, nullptr);
  appsrc_ = appsrc;

  const GstHandle<GstPad> source(gst_element_get_static_pad(appsrc, "src"));
  if (gst_pad_link(source.get(), sink.get()) != GST_PAD_LINK_OK) {
    return stack_error("the track cannot be linked to webrtcbin");
  }
  // build has already started the pipeline, and an element added later stays stopped until its
  // state is synchronised with its parent.
  if (!gst_element_sync_state_with_parent(appsrc)) return stack_error("the track cannot start");

  // The incoming tap compares RTCP senders with this value; while it is 0, no RTCP is taken for
  // the remote track.
  shared_->local_ssrc.store(ssrc);
  track_ = track;
  outgoing_ = std::make_shared<OutgoingTrack>(appsrc, shared_->authentication);
  // Bound last, so writes reach the appsrc path only after linking has succeeded. They are still
  // refused until update_sending sets a payload type.
  track->bind(outgoing_);
  return {};
}

asio::awaitable<Result<SessionDescription>> PeerConnection::create_description(
    const char* signal, const char* reply_field) {
  PendingReply pending(replies_);
  g_signal_emit_by_name(webrtc_, signal, nullptr, pending.promise());
  Result<const GstStructure*> reply = co_await pending.wait(signal);
  if (!reply) co_return std::unexpected(reply.error());
  GstWebRTCSessionDescription* created = nullptr;
  // A promise may be answered without a structure or without the wanted field; both end as an
  // error. gst_structure_get hands out a copy, which is freed below once its text has been taken.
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
  if (created_answer(signal) && offered_) {
    description.sdp = answer_following_offer(description.sdp, *offered_);
  }
  // The track identifiers reach the description only through its text.
  if (track_) {
    const MediaStreamTrack& track = track_->description();
    description.sdp = with_track_msid(std::move(description.sdp), track.stream_id, track.track_id);
    description.sdp = with_opus_name(std::move(description.sdp));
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
  Result<ParsedDescription> parsed = parse_description(description);
  if (!parsed) co_return std::unexpected(parsed.error());
  PendingReply pending(replies_);
  // The temporary description lives to the end of the statement, so it is there for the whole
  // emission.
  g_signal_emit_by_name(webrtc_, "set-local-description", to_webrtc_description(*parsed).get(),
                        pending.promise());
  Result<const GstStructure*> reply = co_await pending.wait("set-local-description");
  if (!reply) co_return std::unexpected(reply.error());
  set_report_interval(rtpbin_.get());
  // Kept only after the stack has accepted it, so update_sending does not work from a refused
  // description.
  local_sdp_ = std::move(parsed->message);
  update_sending(description.type == "answer");
  watch_dtls_transport();
  co_return Status{};
}

std::optional<SessionDescription> PeerConnection::local_description() const {
  GstWebRTCSessionDescription* current = nullptr;
  // Read from webrtcbin rather than from local_sdp_, so the caller gets what the stack holds at
  // this moment; null means that none is set.
  g_object_get(webrtc_, "local-description", &current, nullptr);
  if (current == nullptr) return std::nullopt;
  SessionDescription description{gst_webrtc_sdp_type_to_string(current->type),
                                 sdp_text(*current->sdp)};
  gst_webrtc_session_description_free(current);
  return description;
}

asio::awaitable<Status> PeerConnection::set_remote_description(
    const SessionDescription& description) {
  Result<ParsedDescription> parsed = parse_description(description);
  if (!parsed) co_return std::unexpected(parsed.error());
  const GstSDPMessage& message = *parsed->message;
  // The fingerprints that the peer's certificate must match; the stack itself does not check.
  Result<std::vector<Fingerprint>> fingerprints = transport_fingerprints(message);
  if (!fingerprints) {
    co_return stack_error("set-remote-description: " + fingerprints.error().message);
  }
  // Must come before the signal below. A certificate that arrives while nothing is expected is
  // refused, and since the check is settled once, that refusal would be final.
  shared_->authentication->expect(std::move(*fingerprints));
  // An offer is answered from its own Opus stream: the transceiver takes the offer's payload
  // type, feedback and extension id before the stack matches it to the offer's section.
  if (description.type == "offer") {
    Result<OpusAudio> offered = find_opus_audio(message);
    if (!offered) {
      co_return stack_error("set-remote-description: " + offered.error().message);
    }
    if (Status matched = prefer_offered_codec(*offered); !matched) co_return matched;
    // create_description reads this later to shape the answer after the offer.
    offered_ = *offered;
  }
  const bool answer = description.type == "answer";
  if (answer) send_checks_once(webrtc_);
  PendingReply pending(replies_);
  g_signal_emit_by_name(webrtc_, "set-remote-description", to_webrtc_description(*parsed).get(),
                        pending.promise());
  Result<const GstStructure*> reply = co_await pending.wait("set-remote-description");
  // Done before the reply is examined, so normal retransmission returns even when the stack
  // rejects the answer.
  if (answer) retransmit_later_checks(webrtc_);
  if (!reply) co_return std::unexpected(reply.error());
  remote_sdp_ = std::move(parsed->message);
  // A remote offer means that the answer is the local description. On the first exchange
  // local_sdp_ is still empty, so this call just keeps sending shut.
  update_sending(description.type == "offer");
  watch_dtls_transport();

  // As in the W3C model, the remote track is announced when a description in which the other
  // side sends audio is applied; its packets follow once the connection carries them.
  if (sends_audio(*remote_sdp_) && !shared_->remote_track.load()) {
    auto track = std::make_shared<RemoteTrack>(replies_);
    // Stored before it is reported, so the tap can already deliver to the track the listener
    // receives. A later description with audio keeps this track instead of making another.
    shared_->remote_track.store(track);
    shared_->events.report_remote_track(std::move(track));
  }
  co_return Status{};
}

Status PeerConnection::close() {
  if (closed_) return {};
  // Set before the work starts, so a second call, such as the destructor's after an explicit
  // close, does not repeat the wait or the state change.
  closed_ = true;
  // The relay is told while the pipeline still runs; after the change to NULL the agent could no
  // longer exchange messages with it.
  if (relay_configured_) release_relay_allocations(webrtc_);
  if (gst_element_set_state(pipeline_.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    return stack_error("the peer connection cannot be closed");
  }
  // Ended after the pipeline has stopped, when the tap no longer gets packets from the streaming
  // threads.
  if (std::shared_ptr<RemoteTrack> track = shared_->remote_track.exchange(nullptr)) track->end();
  return {};
}

}  // namespace quorvel
