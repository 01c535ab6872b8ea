#include "call/call_session.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "call/audio_receiver.h"
#include "call/audio_sender.h"
#include "call/audio_track.h"
#include "call/call_diagnosis.h"
#include "call/peer_connection.h"
#include "call/relay_probe.h"
#include "call/signalling.h"
#include "call/time_limit.h"
#include "call/turn_relay.h"
#include "common/settings.h"
#include "common/text.h"
#include "platform/network_interfaces.h"

namespace quorvel {

namespace {

using SenderOutcome = asio::experimental::concurrent_channel<void(asio::error_code, Status)>;

constexpr std::chrono::seconds kSenderStopLimit{2};
// How long the DTLS server waits at most for the peer's first packet before its tone starts (a
// peer that only receives sends none).
constexpr std::chrono::seconds kPeerMediaGrace{1};

// The two sides of a call: "offer" writes the offer and reads the answer; every other role word
// answers.
enum class Side { Offer, Answer };

Side side_of(std::string_view role) { return role == "offer" ? Side::Offer : Side::Answer; }

// A failed step of the call's network (gathering, connection, remote track, audio) is explained
// in one "CALL_DIAGNOSIS=" line before its error, from the facts noted during the call and, when
// the ICE agent got no relay candidate, the relay's own answer. Failures of the operator's input
// are not explained: their error names them already.
class FailureExplanation {
 public:
  FailureExplanation(const std::optional<TurnRelay>& relay, std::string stun_server,
                     StatusSink& status)
      : record(std::make_shared<CallRecord>(std::move(stun_server),
                                            relay ? relay_name(*relay) : std::string())),
        relay_(relay),
        status_(status) {}

  // Prints the line for a failed `outcome` and passes the outcome on.
  asio::awaitable<Status> operator()(Status outcome) {
    if (outcome) co_return outcome;
    if (outcome.error().message == kPeerCertificateRefused) record->note_peer_refused();
    if (outcome.error().message == kGatherTimeout) record->note_gathering_unfinished();
    if (relay_ && !record->relay_gathered() && !record->facts().connected) {
      const RelayProbeResult probed = co_await probe_relay(*relay_, kRelayProbeLimit);
      record->note_relay_answer(probed.answer, probed.error_code);
    }
    status_.print(diagnosis_line(diagnose(record->facts())));
    co_return outcome;
  }

  const std::shared_ptr<CallRecord> record;

 private:
  const std::optional<TurnRelay>& relay_;
  StatusSink& status_;
};

// The peer connection with the one STUN server as its ICE server (and the operator's relay, if
// any), and the local track added. Its events are awaited on `session`.
Result<std::unique_ptr<PeerConnection>> build_peer(Runtime& runtime, const Platform& platform,
                                                   const CallServices& services,
                                                   const asio::any_io_executor& session,
                                                   const std::shared_ptr<LocalTrack>& track,
                                                   const std::optional<TurnRelay>& relay,
                                                   const std::shared_ptr<CallRecord>& record) {
  const Configuration configuration{
      {IceServer{{"stun:" + stun_server_setting(platform.environment)}, "", ""}}, relay, record};
  Result<std::unique_ptr<PeerConnection>> built =
      PeerConnection::build(configuration, platform.status, session, {"0.0.0.0:0"},
                            runtime.workers(), services.host_addresses);
  if (!built) return std::unexpected(built.error());
  platform.status.print("PEER_BUILD=PASS");
  if (Status added = (*built)->add_track(track); !added) return std::unexpected(added.error());
  platform.status.print("LOCAL_AUDIO_TRACK_ADD=PASS");
  return built;
}

// Gathers, then writes the complete local description to the signalling file `file_name`.
asio::awaitable<Status> publish_local_description(PeerConnection& peer, const Platform& platform,
                                                  const char* file_name, const char* other_machine,
                                                  FailureExplanation& explain) {
  Status done = co_await wait_gathered(peer.events());
  if (!done) co_return co_await explain(std::move(done));
  std::optional<SessionDescription> local = peer.local_description();
  if (!local) co_return message_error("LOCAL_DESCRIPTION_MISSING");
  if (Status written = platform.files.replace_file(file_name, signalling_file_text(*local));
      !written) {
    co_return written;
  }
  platform.status.print("SIGNAL_FILE_CREATED=", file_name);
  platform.status.print(std::string("COPY ") + file_name + " TO " + other_machine + " MACHINE.");
  co_return Status{};
}

// Asks for the other side's file and reads it as a session description.
Result<SessionDescription> read_remote_description(const Platform& platform, LineInput& input,
                                                   std::string_view prompt) {
  Result<std::string> path = prompt_path(prompt, input, platform.status);
  if (!path) return std::unexpected(path.error());
  Result<std::string> text = platform.files.read_file(path_from_utf8(*path));
  if (!text) return std::unexpected(text.error());
  return parse_signalling_file(*text);
}

asio::awaitable<Status> negotiate_as_offer(PeerConnection& peer, const Platform& platform,
                                           LineInput& input, FailureExplanation& explain) {
  Result<SessionDescription> offer = co_await peer.create_offer();
  if (!offer) co_return std::unexpected(offer.error());
  Status set_local = co_await peer.set_local_description(*offer);
  if (!set_local) co_return set_local;
  Status published =
      co_await publish_local_description(peer, platform, kOfferFileName, "ANSWER", explain);
  if (!published) co_return published;
  Result<SessionDescription> answer =
      read_remote_description(platform, input, "ENTER ANSWER JSON PATH: ");
  if (!answer) co_return std::unexpected(answer.error());
  Status set_remote = co_await peer.set_remote_description(*answer);
  if (!set_remote) co_return set_remote;
  platform.status.print("REMOTE_ANSWER_APPLIED=PASS");
  co_return Status{};
}

asio::awaitable<Status> negotiate_as_answer(PeerConnection& peer, const Platform& platform,
                                            LineInput& input, FailureExplanation& explain) {
  Result<SessionDescription> offer =
      read_remote_description(platform, input, "ENTER OFFER JSON PATH: ");
  if (!offer) co_return std::unexpected(offer.error());
  Status set_remote = co_await peer.set_remote_description(*offer);
  if (!set_remote) co_return set_remote;
  platform.status.print("REMOTE_OFFER_APPLIED=PASS");
  Result<SessionDescription> answer = co_await peer.create_answer();
  if (!answer) co_return std::unexpected(answer.error());
  Status set_local = co_await peer.set_local_description(*answer);
  if (!set_local) co_return set_local;
  co_return co_await publish_local_description(peer, platform, kAnswerFileName, "OFFER", explain);
}

// The connection and the remote track, each within its time limit. With a relay configured, the
// operator also learns whether the audio goes through it.
asio::awaitable<Result<std::shared_ptr<RemoteTrack>>> await_connection(PeerConnection& peer,
                                                                       StatusSink& status,
                                                                       bool relay_configured,
                                                                       CallRecord& record) {
  if (Status up = co_await wait_connected(peer.events()); !up) {
    co_return std::unexpected(up.error());
  }
  record.note_connected();
  status.print("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS");
  if (relay_configured) {
    const std::optional<SelectedPair> pair = peer.selected_pair();
    status.print("ICE_SELECTED_PAIR=",
                 pair ? "LOCAL:" + pair->local_type + " REMOTE:" + pair->remote_type
                      : std::string("UNKNOWN"));
  }
  Result<std::shared_ptr<RemoteTrack>> remote_track = co_await wait_remote_track(peer.events());
  if (!remote_track) co_return remote_track;
  status.print("REMOTE_AUDIO_TRACK=PASS");
  co_return remote_track;
}

// The DTLS server completes the handshake first, and the stack sends the handshake's last flight
// from a thread of its own: the tone's first packets could overtake it and reach a peer that has
// no keys yet, where they are lost (and the peer's check needs all 100). So the server starts
// once the peer's first packet shows that the peer holds its keys, or after kPeerMediaGrace.
asio::awaitable<void> let_peer_complete_handshake(PeerConnection& peer) {
  if (peer.dtls_client()) co_return;
  co_await peer.events().peer_media.wait(kPeerMediaGrace);
}

std::unexpected<Error> join_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return fail(ErrorKind::Join, std::string("the sender task failed: ") + error.what());
  } catch (...) {
    return fail(ErrorKind::Join, "the sender task failed");
  }
}

// The tone both ways: the sender as its own task on the workers, the receive check on the
// session's. On a failed check the sender is stopped and awaited (a short, bounded wait: it
// checks between packets, 20 ms apart), so no line of it follows the failure.
asio::awaitable<Status> exchange_audio(Runtime& runtime, std::shared_ptr<LocalTrack> track,
                                       std::shared_ptr<RemoteTrack> remote_track,
                                       StatusSink& status, CallRecord& record) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto sender_outcome = std::make_shared<SenderOutcome>(executor, 1);
  auto stop_sender = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runtime.workers(), send_audio(std::move(track), status, stop_sender),
                 [sender_outcome](std::exception_ptr failure, Status outcome) {
                   if (failure) outcome = join_error(failure);
                   sender_outcome->try_send(asio::error_code{}, std::move(outcome));
                 });

  Status received =
      co_await receive_audio(std::move(remote_track), status, kRemoteReadLimit, &record);
  if (!received) {
    stop_sender->store(true);
    co_await await_within(
        sender_outcome->async_receive(asio::experimental::as_tuple(asio::use_awaitable)),
        kSenderStopLimit);
    co_return received;
  }
  auto [not_joined, sent] =
      co_await sender_outcome->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (not_joined) co_return fail(ErrorKind::Join, "the sender task was cancelled");
  co_return sent;
}

}  // namespace

Result<std::string> prompt_path(std::string_view prompt, LineInput& input, StatusSink& status) {
  if (Status shown = status.print_prompt(prompt); !shown) return std::unexpected(shown.error());
  Result<std::string> line = input.read_line();
  if (!line) return std::unexpected(line.error());
  return std::string(trim_unicode_white_space(*line));
}

asio::awaitable<Status> run_call_session(Runtime& runtime, const Platform& platform,
                                         std::string role, const CallServices& services) {
  // A malformed relay setting is refused before anything of the call starts.
  const Result<std::optional<TurnRelay>> relay = turn_relay_setting(platform.environment);
  if (!relay) co_return std::unexpected(relay.error());
  FailureExplanation explain(*relay, stun_server_setting(platform.environment), platform.status);
  std::shared_ptr<LocalTrack> track = make_track();
  Result<std::unique_ptr<PeerConnection>> built =
      build_peer(runtime, platform, services, co_await asio::this_coro::executor, track, *relay,
                 explain.record);
  if (!built) co_return std::unexpected(built.error());
  PeerConnection& peer = **built;

  // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
  Status negotiated;
  if (side_of(role) == Side::Offer) {
    negotiated = co_await negotiate_as_offer(peer, platform, services.input, explain);
  } else {
    negotiated = co_await negotiate_as_answer(peer, platform, services.input, explain);
  }
  if (!negotiated) co_return negotiated;

  Result<std::shared_ptr<RemoteTrack>> remote_track =
      co_await await_connection(peer, platform.status, relay->has_value(), *explain.record);
  if (!remote_track) co_return co_await explain(std::unexpected(remote_track.error()));
  co_await let_peer_complete_handshake(peer);

  Status exchanged = co_await exchange_audio(runtime, std::move(track), std::move(*remote_track),
                                             platform.status, *explain.record);
  if (!exchanged) co_return co_await explain(std::move(exchanged));

  if (Status closed_down = peer.close(); !closed_down) co_return closed_down;
  print_state_report(platform.status, relay->has_value());
  co_return Status{};
}

asio::awaitable<Status> run_call_role(Runtime& runtime, const Platform& platform,
                                      std::string role) {
  platform.status.print("ROLE=", role);
  const CallServices services{interface_ipv4_addresses, standard_input()};
  co_return co_await run_call_session(runtime, platform, std::move(role), services);
}

}  // namespace quorvel
