// The peer connection's events as the session awaits them: the lines the stack's reports print,
// one kept value per event, and the time limits and failures of the session's waits.
#include "call/peer_events.h"

#include <gtest/gtest.h>

#include <thread>

#include "call_test_support.h"
#include "support/recording_status_sink.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;

class PeerEventsTest : public ::testing::Test {
 protected:
  asio::io_context context;
  testing::RecordingStatusSink status;
  PeerEvents events{status, context.get_executor()};

  template <typename T>
  T run(asio::awaitable<T> task) {
    return testing::run_to_end(context, std::move(task));
  }
};

TEST_F(PeerEventsTest, GatheringStatesArePrintedAndCompleteIsKeptOnce) {
  events.report_gathering_state(GST_WEBRTC_ICE_GATHERING_STATE_NEW);
  events.report_gathering_state(GST_WEBRTC_ICE_GATHERING_STATE_GATHERING);
  events.report_gathering_state(GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);
  events.report_gathering_state(GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);  // dropped: one is kept
  // A value the stack does not define (within the enumeration's range).
  events.report_gathering_state(static_cast<GstWebRTCICEGatheringState>(3));
  EXPECT_EQ(status.written(),
            "ICE_GATHERING_STATE=New\nICE_GATHERING_STATE=Gathering\nICE_GATHERING_STATE=Complete\n"
            "ICE_GATHERING_STATE=Complete\nICE_GATHERING_STATE=Unspecified\n");
  // Completed before the session waited: the wait ends at once; a second wait finds nothing.
  EXPECT_TRUE(run(wait_gathered(events, std::chrono::seconds(20))));
  const Status again = run(wait_gathered(events, milliseconds(50)));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "ICE_GATHER_TIMEOUT");
}

TEST_F(PeerEventsTest, ConnectionStatesArePrintedAndConnectedStaysForTheWait) {
  struct Case {
    GstWebRTCPeerConnectionState state;
    const char* line;
  } cases[] = {
      {GST_WEBRTC_PEER_CONNECTION_STATE_NEW, "CONNECTION_STATE=New\n"},
      {GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING, "CONNECTION_STATE=Connecting\n"},
      {GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED, "CONNECTION_STATE=Connected\n"},
      {GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED, "CONNECTION_STATE=Disconnected\n"},
      {GST_WEBRTC_PEER_CONNECTION_STATE_FAILED, "CONNECTION_STATE=Failed\n"},
      {GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED, "CONNECTION_STATE=Closed\n"},
      {static_cast<GstWebRTCPeerConnectionState>(7), "CONNECTION_STATE=Unspecified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = status.written().size();
    events.report_connection_state(c.state);
    EXPECT_EQ(status.written().substr(before), c.line);
  }
  // Connected, then failed before the session waited: the wait still succeeds.
  EXPECT_TRUE(run(wait_connected(events, milliseconds(50))));
}

TEST_F(PeerEventsTest, ConnectionWaitEndsOnItsLimitAndTheEventIsSpent) {
  const Status none = run(wait_connected(events, milliseconds(50)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "WEBRTC_CONNECTION_TIMEOUT");
  // Too late: a later wait reports the limit at once.
  events.report_connection_state(GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
  const auto started = std::chrono::steady_clock::now();
  const Status late = run(wait_connected(events));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "WEBRTC_CONNECTION_TIMEOUT");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(PeerEventsTest, ConnectionWaitEndsAtOnceOnARefusedPeer) {
  events.report_peer_refused();
  events.report_connection_state(GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED);
  const auto started = std::chrono::steady_clock::now();
  const Status refused = run(wait_connected(events));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPeerCertificateRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(PeerEventsTest, SecondRemoteTrackIsReleasedWhileTheFirstIsUnread) {
  auto first = std::make_shared<RemoteTrack>(context.get_executor());
  auto second = std::make_shared<RemoteTrack>(context.get_executor());
  events.report_remote_track(first);
  events.report_remote_track(second);
  EXPECT_EQ(status.written(), "REMOTE_TRACK=OBSERVED\nREMOTE_TRACK=OBSERVED\n");
  EXPECT_EQ(second.use_count(), 1) << "the second track is still held somewhere";
  const Result<std::shared_ptr<RemoteTrack>> delivered = run(wait_remote_track(events));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, first);
}

TEST_F(PeerEventsTest, RemoteTrackWaitEndsOnItsLimitOrAtOnceWhenAbandoned) {
  const Result<std::shared_ptr<RemoteTrack>> none =
      run(wait_remote_track(events, milliseconds(50)));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "REMOTE_TRACK_TIMEOUT");

  // Released while the session waits: the wait ends as closed, long before its limit.
  PeerEvents released(status, context.get_executor());
  asio::steady_timer later(context, milliseconds(50));
  later.async_wait([&](asio::error_code) { released.abandon(); });
  const auto started = std::chrono::steady_clock::now();
  const Result<std::shared_ptr<RemoteTrack>> closed = run(wait_remote_track(released));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "REMOTE_TRACK_CHANNEL_CLOSED");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // An abandoned gathering ends its wait too (the missing description is reported after it).
  EXPECT_TRUE(run(wait_gathered(released)));
}

TEST_F(PeerEventsTest, EventsSetFromAnotherThreadWakeTheWaitingSession) {
  std::thread stack([&] {
    std::this_thread::sleep_for(milliseconds(50));
    events.report_gathering_state(GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE);
  });
  const Status gathered = run(wait_gathered(events, std::chrono::seconds(20)));
  stack.join();
  EXPECT_TRUE(gathered);
}

}  // namespace
}  // namespace quorvel
