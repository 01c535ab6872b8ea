// Waits for a GstPromise's reply from a coroutine: the promise's change function (on webrtcbin's
// thread) wakes the waiting task on its own executor; the wait has a limit like every wait of the
// call.
#pragma once

#include <gst/gst.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "call/time_limit.h"
#include "common/error.h"

namespace quorvel {

// The stack answers its promises within milliseconds, but the first offer or answer waits for
// the DTLS certificate's key to be made, which takes seconds on a slow or busy machine (more
// under a compatibility layer). A stack that hangs must still not hang the call.
constexpr std::chrono::seconds kReplyLimit{30};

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
    const auto replied = co_await await_within(
        replied_->async_receive(asio::experimental::as_tuple(asio::use_awaitable)), kReplyLimit);
    if (!replied) {
      gst_promise_interrupt(promise_);
      co_return fail(ErrorKind::WebRtc,
                     what + ": no reply within " + std::to_string(kReplyLimit.count()) + " s");
    }
    if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) {
      co_return fail(ErrorKind::WebRtc, what + ": no reply");
    }
    const GstStructure* reply = gst_promise_get_reply(promise_);
    if (reply != nullptr && gst_structure_has_field(reply, "error")) {
      GError* error = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      std::string text = what + ": " + (error ? error->message : "failed");
      if (error) g_error_free(error);
      co_return fail(ErrorKind::WebRtc, text);
    }
    co_return reply;
  }

 private:
  std::shared_ptr<Signal> replied_;
  GstPromise* promise_ = nullptr;
};

}  // namespace quorvel
