// Two peer connections in one process, joined on the loopback interface: a whole call (offer,
// answer, DTLS, the tone both ways, close), or one refused for an altered fingerprint, and then
// nothing of GStreamer's left alive. Run with GStreamer's leaks tracer (set here when not already
// set) and GLib's criticals made fatal, so any GstObject or GstMiniObject that the call made and
// left alive (an element, a pad, a message, a buffer, a promise...), libnice's agent (a plain
// GObject, watched with a weak reference), or a reference released twice, fails the test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "call/audio_receiver.h"
#include "call/audio_sender.h"
#include "call/fingerprint.h"
#include "call/ice_tuning.h"
#include "call/peer_connection.h"
#include "call/peer_events.h"
#include "call/time_limit.h"
#include "call_test_support.h"
#include "support/recording_status_sink.h"

namespace quorvel {
namespace {

using namespace asio::experimental::awaitable_operators;

// One side: the lines it printed, its track and its connection.
struct Side {
  std::unique_ptr<testing::RecordingStatusSink> status =
      std::make_unique<testing::RecordingStatusSink>();
  std::shared_ptr<LocalTrack> track = make_track();
  std::unique_ptr<PeerConnection> peer;
};

Result<Side> build_side(const asio::any_io_executor& executor, asio::thread_pool& workers) {
  Side side;
  Result<std::unique_ptr<PeerConnection>> built =
      PeerConnection::build(Configuration{}, *side.status, executor, {"0.0.0.0:0"}, workers,
                            [] { return std::vector<std::string>{"127.0.0.1"}; });
  if (!built) return std::unexpected(built.error());
  side.peer = std::move(*built);
  if (Status added = side.peer->add_track(side.track); !added) {
    return std::unexpected(added.error());
  }
  return side;
}

asio::awaitable<Result<SessionDescription>> gathered_description(Side& side) {
  if (Status gathered = co_await wait_gathered(side.peer->events()); !gathered) {
    co_return std::unexpected(gathered.error());
  }
  std::optional<SessionDescription> local = side.peer->local_description();
  if (!local) co_return message_error("LOCAL_DESCRIPTION_MISSING");
  co_return *local;
}

// The description with the last hex digit of its fingerprint changed.
SessionDescription with_altered_fingerprint(SessionDescription description) {
  const std::size_t line = description.sdp.find("a=fingerprint:");
  const std::size_t end = description.sdp.find("\r\n", line);
  char& digit = description.sdp[end - 1];
  digit = digit == '0' ? '1' : '0';
  return description;
}

enum class Tamper { None, Offer, Answer };

// After the refusal, the refused peer (which was given the genuine description, so it connects)
// sends its tone: the refusing side takes none of it, and sends nothing itself.
asio::awaitable<Status> refused_peer_is_cut_off(Side& refusing, Side& refused) {
  const std::vector<std::uint8_t> payload{0xF8, 0xFF, 0xFE};  // an Opus frame of silence
  const Status written = refusing.track->write_rtp(
      build_rtp_packet(tone_packet_header(0, refusing.track->payload_type()), payload));
  if (written) co_return message_error("a packet went to the refused peer");
  if (written.error().message != "RTP packet refused: the DTLS peer is not authenticated") {
    co_return written;
  }
  if (Status up = co_await wait_connected(refused.peer->events()); !up) co_return up;
  Result<std::shared_ptr<RemoteTrack>> remote = co_await wait_remote_track(refusing.peer->events());
  if (!remote) co_return std::unexpected(remote.error());
  asio::co_spawn(co_await asio::this_coro::executor, send_audio(refused.track, *refused.status),
                 asio::detached);
  // The tone lasts 2 s, with RTCP beside it: anything let through would arrive within 3 s.
  const auto taken = co_await await_within((*remote)->read_event(), std::chrono::seconds(3));
  if (taken) co_return message_error("a packet of the refused peer was taken");
  co_return Status{};
}

// Offer, answer and the connection; then, when connected, the tone both ways.
asio::awaitable<Status> call(Side& offerer, Side& answerer, Tamper tamper) {
  Result<SessionDescription> offer = co_await offerer.peer->create_offer();
  if (!offer) co_return std::unexpected(offer.error());
  if (Status set = co_await offerer.peer->set_local_description(*offer); !set) co_return set;
  Result<SessionDescription> offer_file = co_await gathered_description(offerer);
  if (!offer_file) co_return std::unexpected(offer_file.error());
  if (tamper == Tamper::Offer) *offer_file = with_altered_fingerprint(*offer_file);
  if (Status set = co_await answerer.peer->set_remote_description(*offer_file); !set) co_return set;
  Result<SessionDescription> answer = co_await answerer.peer->create_answer();
  if (!answer) co_return std::unexpected(answer.error());
  if (Status set = co_await answerer.peer->set_local_description(*answer); !set) co_return set;
  Result<SessionDescription> answer_file = co_await gathered_description(answerer);
  if (!answer_file) co_return std::unexpected(answer_file.error());
  if (tamper == Tamper::Answer) *answer_file = with_altered_fingerprint(*answer_file);
  if (Status set = co_await offerer.peer->set_remote_description(*answer_file); !set) co_return set;

  Side& checking = tamper == Tamper::Answer ? offerer : answerer;
  Side& other = tamper == Tamper::Answer ? answerer : offerer;
  if (Status up = co_await wait_connected(checking.peer->events()); !up) {
    if (tamper == Tamper::None) co_return up;
    if (Status cut_off = co_await refused_peer_is_cut_off(checking, other); !cut_off) {
      co_return cut_off;
    }
    co_return up;
  }
  if (Status up = co_await wait_connected(other.peer->events()); !up) co_return up;

  Result<std::shared_ptr<RemoteTrack>> remote_of_offerer =
      co_await wait_remote_track(offerer.peer->events());
  if (!remote_of_offerer) co_return std::unexpected(remote_of_offerer.error());
  Result<std::shared_ptr<RemoteTrack>> remote_of_answerer =
      co_await wait_remote_track(answerer.peer->events());
  if (!remote_of_answerer) co_return std::unexpected(remote_of_answerer.error());
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, send_audio(offerer.track, *offerer.status), asio::detached);
  asio::co_spawn(executor, send_audio(answerer.track, *answerer.status), asio::detached);
  const auto [offer_side, answer_side] =
      co_await (receive_audio(*remote_of_offerer, *offerer.status) &&
                receive_audio(*remote_of_answerer, *answerer.status));
  if (!offer_side) co_return offer_side;
  if (!answer_side) co_return answer_side;
  if (Status closed = offerer.peer->close(); !closed) co_return closed;
  co_return answerer.peer->close();
}

// The leaks tracer, or null.
GstTracer* leaks_tracer() {
  GstTracer* found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* item = tracers; item != nullptr; item = item->next) {
    if (found == nullptr && std::string(G_OBJECT_TYPE_NAME(item->data)) == "GstLeaksTracer") {
      found = GST_TRACER(gst_object_ref(item->data));
    }
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// The objects (GstObject and GstMiniObject, of any type) created since tracking started and still
// alive, by address. Each checkpoint of the tracer reports what was created and removed since the
// one before (by type name and address; the tracer holds no reference), so they are accumulated.
class Survivors {
 public:
  explicit Survivors(GstTracer* tracer) : tracer_(tracer) {}

  std::vector<std::string> now() {
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer_, "activity-get-checkpoint", &checkpoint);
    if (checkpoint == nullptr) return {"(no checkpoint from the leaks tracer)"};
    for (const auto& [field, created] :
         {std::pair{"objects-created-list", true}, std::pair{"objects-removed-list", false}}) {
      const GValue* list = gst_structure_get_value(checkpoint, field);
      for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
        const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
        const gchar* name = gst_structure_get_string(entry, "type-name");
        const gchar* text = gst_structure_get_string(entry, "address");
        const std::string address = text != nullptr ? text : "";
        if (!created) {
          alive_.erase(address);
        } else {
          alive_[address] = name != nullptr ? name : "(unnamed type)";
        }
      }
    }
    gst_structure_free(checkpoint);
    std::vector<std::string> names;
    for (const auto& [address, name] : alive_) names.push_back(name);
    return names;
  }

  // The addresses of the live objects of type `type_name` (which must be alive while used).
  std::vector<std::string> addresses_of(const std::string& type_name) {
    now();
    std::vector<std::string> addresses;
    for (const auto& [address, name] : alive_) {
      if (name == type_name) addresses.push_back(address);
    }
    return addresses;
  }

 private:
  GstTracer* tracer_;
  std::map<std::string, std::string> alive_;  // type names by address
};

// libnice's agents are plain GObjects, which the leaks tracer does not see: the agent of each
// webrtcbin is watched with a weak reference, taken while the call is up.
class AgentWatch {
 public:
  AgentWatch() = default;
  AgentWatch(const AgentWatch&) = delete;
  AgentWatch& operator=(const AgentWatch&) = delete;
  ~AgentWatch() {
    std::lock_guard lock(mutex_);
    for (GObject* agent : alive_) g_object_weak_unref(agent, finalized, this);
  }

  // Watches the agent of each webrtcbin at `addresses` (as the leaks tracer prints them).
  void watch(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
      auto* webrtc = reinterpret_cast<GstElement*>(std::stoull(address, nullptr, 16));
      GObject* agent = quorvel::nice_agent(webrtc);
      if (agent == nullptr) continue;
      {
        std::lock_guard lock(mutex_);
        alive_.insert(agent);
      }
      g_object_weak_ref(agent, finalized, this);
      watched_ += 1;
      g_object_unref(agent);
    }
  }
  int watched() const { return watched_; }
  std::size_t alive() {
    std::lock_guard lock(mutex_);
    return alive_.size();
  }

 private:
  static void finalized(gpointer data, GObject* agent) {
    auto* self = static_cast<AgentWatch*>(data);
    std::lock_guard lock(self->mutex_);
    self->alive_.erase(agent);
  }

  std::mutex mutex_;
  std::set<GObject*> alive_;
  int watched_ = 0;
};

class LoopbackCall : public ::testing::TestWithParam<Tamper> {
 protected:
  static void SetUpTestSuite() {
    setenv("GST_TRACERS", "leaks", 0);  // before GStreamer is initialised
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
  }
};

// One whole call between two fresh peer connections, both released at its end; `before_release`
// runs while they are still up.
void one_call(Tamper tamper, const std::function<void()>& before_release = {}) {
  asio::io_context context;
  asio::thread_pool workers(2);
  Result<Side> offerer = build_side(context.get_executor(), workers);
  ASSERT_TRUE(offerer) << offerer.error().message;
  Result<Side> answerer = build_side(context.get_executor(), workers);
  ASSERT_TRUE(answerer) << answerer.error().message;
  const Status outcome = testing::run_to_end(context, call(*offerer, *answerer, tamper));
  const std::string offerer_lines = offerer->status->written();
  const std::string answerer_lines = answerer->status->written();
  if (tamper == Tamper::None) {
    EXPECT_TRUE(outcome) << outcome.error().message << "\n" << offerer_lines << answerer_lines;
    for (const std::string* lines : {&offerer_lines, &answerer_lines}) {
      EXPECT_NE(lines->find("CONNECTION_STATE=Connected\n"), std::string::npos) << *lines;
      EXPECT_NE(lines->find("REMOTE_TRACK=OBSERVED\n"), std::string::npos) << *lines;
      EXPECT_NE(lines->find("RTP_PACKETS_RECEIVED=100\n"), std::string::npos) << *lines;
    }
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, kPeerCertificateRefused);
    // The refusing side never reported the connection as made.
    const std::string& refusing = tamper == Tamper::Answer ? offerer_lines : answerer_lines;
    EXPECT_EQ(refusing.find("CONNECTION_STATE=Connected"), std::string::npos) << refusing;
  }
  if (before_release) before_release();
  offerer->peer.reset();
  answerer->peer.reset();
  workers.join();
}

TEST_P(LoopbackCall, EndsWithNothingOfTheStackAlive) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  GstTracer* tracer = leaks_tracer();
  if (tracer == nullptr) GTEST_SKIP() << "GST_TRACERS names no leaks tracer";
  // The first use of each element type creates caps that live as long as the process (the
  // types' static caps): a first call, untracked, makes them.
  static bool warmed_up = false;
  if (!warmed_up) {
    one_call(Tamper::None);
    warmed_up = true;
  }
  g_signal_emit_by_name(tracer, "activity-start-tracking");
  Survivors survivors(tracer);
  AgentWatch agents;
  one_call(GetParam(), [&] { agents.watch(survivors.addresses_of("GstWebRTCBin")); });
  EXPECT_EQ(agents.watched(), 2) << "each side's libnice agent is watched";
  // Streaming threads end within the state change to NULL; give stragglers a moment.
  std::vector<std::string> alive;
  for (int attempt = 0; attempt < 20; ++attempt) {
    alive = survivors.now();
    for (std::size_t i = 0; i < agents.alive(); ++i) alive.push_back("NiceAgent");
    if (alive.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  g_signal_emit_by_name(tracer, "activity-stop-tracking");
  gst_object_unref(tracer);
  std::string listed;
  for (const std::string& name : alive) listed += name + " ";
  EXPECT_TRUE(alive.empty()) << alive.size() << " objects alive: " << listed;
}

INSTANTIATE_TEST_SUITE_P(Tampering, LoopbackCall,
                         ::testing::Values(Tamper::None, Tamper::Answer, Tamper::Offer),
                         [](const auto& info) {
                           switch (info.param) {
                             case Tamper::None:
                               return "untampered";
                             case Tamper::Answer:
                               return "answer_fingerprint_altered";
                             case Tamper::Offer:
                               return "offer_fingerprint_altered";
                           }
                           return "unknown";
                         });

}  // namespace
}  // namespace quorvel
