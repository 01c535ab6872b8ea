// The peer-connection event handler: its lines, its two capacity-1 channels and the flag.
#include "call/event_handler.h"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "call_test_support.h"
#include "support/recording_status_sink.h"

namespace quorvel {
namespace {

// The fixture keeps its own pointers to both channels and the flag, so a test can look at them
// after the handler is gone. Members are initialised in declaration order: the context must come
// before the channels that take its executor, and those before the handler built from them.
class EventHandlerTest : public ::testing::Test {
 protected:
  asio::io_context context;
  testing::RecordingStatusSink status;
  // Capacity 1 lets the handler leave one message without a receiver waiting; a further one finds
  // no room until that message is taken.
  std::shared_ptr<GatherCompleteChannel> gathered =
      std::make_shared<GatherCompleteChannel>(context.get_executor(), 1);
  std::shared_ptr<RemoteTrackChannel> tracks =
      std::make_shared<RemoteTrackChannel>(context.get_executor(), 1);
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Handler> handler =
      std::make_shared<Handler>(status, ChannelSender<GatherCompleteChannel>(gathered),
                                ChannelSender<RemoteTrackChannel>(tracks), connected);

  // Whether a message is waiting on the gathering channel (taking it).
  bool take_gathered() {
    // try_receive finishes at once, without the context being run, and reports whether it found a
    // message.
    return gathered->try_receive([](asio::error_code, GatheringComplete) {});
  }

  // The receiver's view of the channel: "message", "closed" (waits if neither yet).
  std::string receive_track() {
    // The channel is passed as a parameter and not captured, so the coroutine's own frame holds
    // the pointer for as long as it is suspended.
    return testing::run_to_end(
        context, [](std::shared_ptr<RemoteTrackChannel> channel) -> asio::awaitable<std::string> {
          // as_tuple delivers the error as a value; with plain use_awaitable a closed channel
          // would throw and never reach the "closed" result.
          auto [error, track] =
              co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
          co_return error ? "closed" : track ? "track" : "empty";
        }(tracks));
  }
};

TEST_F(EventHandlerTest, GatheringStatesArePrintedAndCompleteIsHeldUntilTaken) {
  handler->on_ice_gathering_state_change(IceGatheringState::New);
  handler->on_ice_gathering_state_change(IceGatheringState::Gathering);
  // Only Complete may put a message in the channel, so the two earlier states must leave it empty.
  EXPECT_FALSE(take_gathered());
  handler->on_ice_gathering_state_change(IceGatheringState::Complete);
  handler->on_ice_gathering_state_change(IceGatheringState::Complete);  // dropped: one is held
  handler->on_ice_gathering_state_change(IceGatheringState::Unspecified);
  EXPECT_EQ(status.written(),
            "ICE_GATHERING_STATE=New\nICE_GATHERING_STATE=Gathering\nICE_GATHERING_STATE=Complete\n"
            "ICE_GATHERING_STATE=Complete\nICE_GATHERING_STATE=Unspecified\n");
  // Two Complete events were printed but only one message was kept: the first take succeeds and
  // the second finds nothing.
  EXPECT_TRUE(take_gathered());
  EXPECT_FALSE(take_gathered());
}

// The rows run in order against one handler, and the order matters: after Connected sets the flag,
// the later states, Failed and Closed among them, must leave it true.
TEST_F(EventHandlerTest, ConnectedSetsTheFlagForGood) {
  struct Case {
    PeerConnectionState state;
    const char* line;
    bool connected_after;
  } cases[] = {
      {PeerConnectionState::New, "CONNECTION_STATE=New\n", false},
      {PeerConnectionState::Connecting, "CONNECTION_STATE=Connecting\n", false},
      {PeerConnectionState::Connected, "CONNECTION_STATE=Connected\n", true},
      {PeerConnectionState::Disconnected, "CONNECTION_STATE=Disconnected\n", true},
      {PeerConnectionState::Failed, "CONNECTION_STATE=Failed\n", true},
      {PeerConnectionState::Closed, "CONNECTION_STATE=Closed\n", true},
      {PeerConnectionState::Unspecified, "CONNECTION_STATE=Unspecified\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The sink keeps accumulating, so its length before the event marks where this row's line
    // begins.
    const std::size_t before = status.written().size();
    handler->on_peer_connection_state_change(c.state);
    EXPECT_EQ(status.written().substr(before), c.line);
    EXPECT_EQ(connected->load(), c.connected_after);
  }
}

TEST_F(EventHandlerTest, SecondRemoteTrackIsReleasedWhileTheFirstIsUnread) {
  auto first = std::make_shared<RemoteTrack>(context.get_executor());
  auto second = std::make_shared<RemoteTrack>(context.get_executor());
  handler->on_track(first);
  handler->on_track(second);
  EXPECT_EQ(status.written(), "REMOTE_TRACK=OBSERVED\nREMOTE_TRACK=OBSERVED\n");
  // A count of 1 means only the local variable still owns the track: the send that found the
  // channel full has let go of its copy.
  EXPECT_EQ(second.use_count(), 1) << "the second track is still held somewhere";
  std::shared_ptr<RemoteTrack> delivered;
  ASSERT_TRUE(tracks->try_receive(
      [&](asio::error_code, std::shared_ptr<RemoteTrack> track) { delivered = track; }));
  EXPECT_EQ(delivered, first);
}

TEST_F(EventHandlerTest, ReleasedHandlerClosesTheChannelsButNotTheFlag) {
  handler->on_peer_connection_state_change(PeerConnectionState::Connected);
  // Drops the fixture's pointer to the handler, and with it the senders it owns. The channels
  // themselves live on through the fixture's pointers, so the closing can be observed.
  handler.reset();
  EXPECT_EQ(receive_track(), "closed");
  bool closed = false;
  gathered->async_receive([&](asio::error_code error, GatheringComplete) { closed = bool(error); });
  // receive_track() has already run the context to its end, which leaves it stopped. Without
  // restart(), run() would return immediately and the receive's completion would not be called.
  context.restart();
  context.run();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(connected->load());
}

// The track is sent while nothing is receiving, so it has to wait in the channel's buffer until
// the coroutine asks for it.
TEST_F(EventHandlerTest, TrackSentBeforeTheSessionWaitsIsDeliveredWhenItDoes) {
  handler->on_track(std::make_shared<RemoteTrack>(context.get_executor()));
  EXPECT_EQ(receive_track(), "track");
}

// Besides printing nothing, these events must leave the gathering channel empty and the flag
// false; an ICE state or a candidate is not taken for the peer connection's own state.
TEST_F(EventHandlerTest, OtherEventsPrintNothing) {
  handler->on_negotiation_needed();
  handler->on_ice_candidate({"candidate:1 1 UDP 1 192.0.2.1 9 typ host", 0});
  handler->on_ice_candidate_error({"192.0.2.1", 3478, "stun:192.0.2.1:3478", 701, "timeout"});
  handler->on_signaling_state_change(SignalingState::HaveLocalOffer);
  handler->on_ice_connection_state_change(IceConnectionState::Checking);
  handler->on_data_channel(std::make_shared<DataChannelHandle>());
  EXPECT_EQ(status.written(), "");
  EXPECT_FALSE(take_gathered());
  EXPECT_FALSE(connected->load());
}

}  // namespace
}  // namespace quorvel
