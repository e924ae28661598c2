/*
 * Tests `CallbackClient`, which asks an application's HTTP callback service whether a request may
 * be served and reports a `CallbackOutcome` through a `Done` callback. Each application has its
 * own limits on requests under way and waiting, plus a shared queue limit and a longest wait. A
 * `StillWanted` check lets requests whose clients left be abandoned. Outcomes arrive on the
 * client's own thread, so `Outcomes` stores them under a mutex and wakes waiters with a condition
 * variable. Each `StubHttpServer` answers every request with the fixed text it was given; an empty
 * text means it never answers.
 */
#include "hls/callback_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/stub_http_server.h"

namespace mirla::hls {
namespace {

using namespace std::chrono_literals;
using mirla::testing::StubHttpServer;

// Outcomes as they arrive on the client's thread.
class Outcomes {
 public:
  // Each callback tags its outcome with the caller's name. The lock is needed because the client
  // calls it from another thread, and notify_all wakes any wait_for.
  CallbackClient::Done collect(std::string name) {
    return [this, name = std::move(name)](CallbackOutcome outcome) {
      std::lock_guard lock(mutex_);
      got_.emplace_back(name, outcome);
      changed_.notify_all();
    };
  }
  // The predicate form ignores spurious wakeups. It returns false on timeout, so an ASSERT fails
  // instead of the test hanging.
  bool wait_for(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return got_.size() >= count; });
  }
  size_t count(const std::string& name, CallbackOutcome outcome) {
    std::lock_guard lock(mutex_);
    return std::count(got_.begin(), got_.end(), std::pair(name, outcome));
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, CallbackOutcome>> got_;
};

// The request is always still wanted, so it is never abandoned.
CallbackClient::StillWanted always() {
  return [] { return true; };
}

TEST(CallbackClient, TheServicesAnswerDecides) {
  // A 204 with no body counts as allowed; a 403 counts as refused.
  StubHttpServer yes("HTTP/1.1 204 No Content\r\n\r\n");
  StubHttpServer no("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  Outcomes outcomes;
  CallbackClient client;
  client.submit("a", yes.url(), "/a/m.mp4/playlist.m3u8?", "10.0.0.1", outcomes.collect("yes"), always());
  client.submit("a", no.url(), "/a/m.mp4/playlist.m3u8?", "10.0.0.1", outcomes.collect("no"), always());
  // The explicit length keeps the embedded NUL in the URL. A URL the client cannot use is refused,
  // not left pending.
  client.submit("a", std::string("http://127.0.0.1:1/\0x", 22), "/", "", outcomes.collect("unusable"), always());
  ASSERT_TRUE(outcomes.wait_for(3, 5s));
  EXPECT_EQ(outcomes.count("yes", CallbackOutcome::kAllowed), 1u);
  EXPECT_EQ(outcomes.count("no", CallbackOutcome::kRefused), 1u);
  EXPECT_EQ(outcomes.count("unusable", CallbackOutcome::kRefused), 1u);
  // Exactly one request reached the stub. Its JSON body carries the request URL and the client IP.
  ASSERT_EQ(yes.requests().size(), 1u);
  EXPECT_NE(yes.requests()[0].find(R"("url":"/a/m.mp4/playlist.m3u8?")"), std::string::npos);
  EXPECT_NE(yes.requests()[0].find(R"("ip":"10.0.0.1")"), std::string::npos);
}

TEST(CallbackClient, ASilentServiceHoldsOnlyItsOwnApplicationsRoom) {
  StubHttpServer silent("");
  StubHttpServer yes("HTTP/1.1 204 No Content\r\n\r\n");
  Outcomes outcomes;
  // With 2 under way and 3 queued per application, the remaining 5 of 10 submissions are refused
  // at once. queued_total is high enough that it plays no part.
  CallbackClient client(CallbackLimits{.in_flight_per_app = 2, .queued_per_app = 3, .queued_total = 100,
                                       .max_wait = 10s});
  for (int i = 0; i < 10; ++i) client.submit("slow", silent.url(), "/", "", outcomes.collect("slow"), always());
  // Two under way and three waiting; the other five are refused at once.
  ASSERT_TRUE(outcomes.wait_for(5, 2s));
  EXPECT_EQ(outcomes.count("slow", CallbackOutcome::kRefused), 5u);

  // Another application is asked and answered meanwhile.
  client.submit("fast", yes.url(), "/", "", outcomes.collect("fast"), always());
  ASSERT_TRUE(outcomes.wait_for(6, 2s));
  EXPECT_EQ(outcomes.count("fast", CallbackOutcome::kAllowed), 1u);
  // The silent requests are neither refused nor allowed while "fast" is answered.
  EXPECT_EQ(outcomes.count("slow", CallbackOutcome::kRefused), 5u);  // the silent ones still wait
}

TEST(CallbackClient, WaitingAndRunningRequestsOfClientsThatLeftAreDropped) {
  StubHttpServer silent("");
  Outcomes outcomes;
  CallbackClient client(CallbackLimits{.in_flight_per_app = 1, .queued_per_app = 10, .queued_total = 100,
                                       .max_wait = 10s});
  std::atomic<bool> running_wanted = true, waiting_wanted = true;
  // The client reads each StillWanted from its own thread, so the flags are atomics.
  client.submit("slow", silent.url(), "/", "", outcomes.collect("running"), [&] { return running_wanted.load(); });
  client.submit("slow", silent.url(), "/", "", outcomes.collect("waiting"), [&] { return waiting_wanted.load(); });
  // This gives the first request time to start and the second time to queue. A silent stub yields
  // no outcome for either.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(outcomes.size(), 0u);
  waiting_wanted = false;
  running_wanted = false;
  // Both clients leaving turns the running request and the queued one into kAbandoned.
  ASSERT_TRUE(outcomes.wait_for(2, 1s));  // well before the 3 s the silent exchange would take
  EXPECT_EQ(outcomes.count("running", CallbackOutcome::kAbandoned), 1u);
  EXPECT_EQ(outcomes.count("waiting", CallbackOutcome::kAbandoned), 1u);
}

TEST(CallbackClient, ARequestThatWaitsTooLongIsRefusedAndShutdownRefusesTheRest) {
  StubHttpServer silent("");
  Outcomes outcomes;
  {
    // The second request can wait at most 300 ms before it is refused, while the first stays under
    // way against the silent stub.
    CallbackClient client(CallbackLimits{.in_flight_per_app = 1, .queued_per_app = 10, .queued_total = 100,
                                         .max_wait = 300ms});
    client.submit("slow", silent.url(), "/", "", outcomes.collect("running"), always());
    client.submit("slow", silent.url(), "/", "", outcomes.collect("waiting"), always());
    ASSERT_TRUE(outcomes.wait_for(1, 2s));
    EXPECT_EQ(outcomes.count("waiting", CallbackOutcome::kRefused), 1u);
  }
  // Leaving the scope destroys the client, which refuses the request still under way.
  EXPECT_EQ(outcomes.count("running", CallbackOutcome::kRefused), 1u);
}

}  // namespace
}  // namespace mirla::hls
