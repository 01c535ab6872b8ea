#include "call/ice_tuning.h"

#include <nice/agent.h>

namespace quorvel {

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

namespace {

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
// The longest wait for the relay to confirm that it freed the allocations.
constexpr guint kReleaseLimitMs = 2000;

void set_if_present(GObject* object, const char* property, guint value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property) != nullptr) {
    g_object_set(object, property, value, nullptr);
  }
}

}  // namespace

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

// Left alive, an allocation stays reserved on the relay for its whole lifetime (ten minutes), and
// libnice warns about it on standard error when the agent goes. The agent sends the deallocations
// from its own thread and reports the end on the context that is ours while it starts them; the
// flags are heap-allocated so that a report after the limit writes into live memory.
void release_relay_allocations(GstElement* webrtc) {
  if (webrtc == nullptr) return;
  GObject* agent = nice_agent(webrtc);
  if (agent == nullptr) return;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto* released = new bool(false);
  nice_agent_close_async(
      NICE_AGENT(agent),
      [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, released);
  bool timed_out = false;
  GSource* limit = g_timeout_source_new(kReleaseLimitMs);
  g_source_set_callback(
      limit,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(limit, context);
  while (!*released && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // After the limit the report may still come (the context is then never run again): the flag
  // it would write stays allocated.
  if (*released) delete released;
  g_object_unref(agent);
}

}  // namespace quorvel
