/*
 * Translates libnice signals into notes on a shared CallRecord. record_ice_events connects four
 * callbacks, each with its own heap-allocated shared pointer to the record, so the record lives at
 * least as long as any connection does. The callbacks turn candidates into plain text facts before
 * passing them on, so the record keeps no pointer into the agent's data.
 */
#include "call/ice_record.h"

#include <nice/agent.h>

#include <string>
#include <vector>

#include "call/ice_tuning.h"

namespace quorvel {

namespace {

using RecordHandle = std::shared_ptr<CallRecord>;

// The user data is a pointer to a shared pointer, hence the two dereferences; no reference count
// is touched.
CallRecord& record_of(gpointer data) { return **static_cast<RecordHandle*>(data); }

// GLib calls this when a handler's closure goes, which drops that handler's share of the record.
void release_record(gpointer data, GClosure*) { delete static_cast<RecordHandle*>(data); }

const char* type_word(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST:
      return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
  }
  return "unknown";
}

// The address text comes without its port, so the port is appended after a colon.
CandidateFact fact_of(const NiceCandidate& candidate) {
  gchar text[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&candidate.addr, text);
  return CandidateFact{
      type_word(candidate.type),
      std::string(text) + ":" + std::to_string(nice_address_get_port(&candidate.addr))};
}

void on_new_candidate(NiceAgent*, NiceCandidate* candidate, gpointer data) {
  if (candidate != nullptr) record_of(data).note_local_candidate(fact_of(*candidate));
}

// The peer's candidates are the agent's once it starts pairing them (the description applied),
// and grow by the peer-reflexive ones it learns from the peer's checks.
void note_remote_candidates(NiceAgent* agent, guint stream_id, guint component_id,
                            CallRecord& record) {
  GSList* remote = nice_agent_get_remote_candidates(agent, stream_id, component_id);
  std::vector<CandidateFact> facts;
  for (GSList* item = remote; item != nullptr; item = item->next) {
    facts.push_back(fact_of(*static_cast<NiceCandidate*>(item->data)));
  }
  // The list and its candidates are copies that belong to the caller, so both are freed, after the
  // facts have taken what they need.
  g_slist_free_full(remote, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  record.note_remote_candidates(std::move(facts));
}

// Connected and ready both mean that a check got its reply. Connecting and failed only refresh the
// peer's candidates, and the remaining states leave the record alone.
void on_component_state(NiceAgent* agent, guint stream_id, guint component_id, guint state,
                        gpointer data) {
  CallRecord& record = record_of(data);
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      record.note_check_answered();
      break;
    case NICE_COMPONENT_STATE_CONNECTING:
    case NICE_COMPONENT_STATE_FAILED:
      break;
    default:
      return;
  }
  // Checking, connected or failed: the agent holds the peer's candidates by then.
  note_remote_candidates(agent, stream_id, component_id, record);
}

void on_selected_pair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote,
                      gpointer data) {
  if (local == nullptr || remote == nullptr) return;
  record_of(data).note_selected_pair(fact_of(*local), fact_of(*remote));
}

void on_peer_check(NiceAgent*, guint, gpointer data) { record_of(data).note_peer_check_arrived(); }

}  // namespace

void record_ice_events(GstElement* webrtc, SignalConnections& connections,
                       const std::shared_ptr<CallRecord>& record) {
  // The element holds the agent for as long as the connections live.
  const GObjectHandle<GObject> agent(nice_agent(webrtc));
  if (!agent) return;
  const auto hook = [&](const char* signal, GCallback callback) {
    // Each connection needs a shared pointer of its own, because release_record deletes one per
    // handler; a pointer used by all four would be deleted four times.
    connections.connect(agent.get(), signal, callback, new RecordHandle(record), release_record);
  };
  // G_CALLBACK discards the function's type, so the compiler cannot check that a callback's
  // parameters fit its signal. The "-full" signals hand over whole candidates, which fact_of
  // needs.
  hook("new-candidate-full", G_CALLBACK(on_new_candidate));
  hook("component-state-changed", G_CALLBACK(on_component_state));
  hook("new-selected-pair-full", G_CALLBACK(on_selected_pair));
  hook("initial-binding-request-received", G_CALLBACK(on_peer_check));
}

}  // namespace quorvel
