/*
 * Drives HttpServer end to end over loopback sockets. Each test builds a server through
 * ServerTest::start, which binds an ephemeral port, hands the server a test-owned BufferPool and
 * routes requests to handle. The tests then send raw HTTP through TestClient and check the status,
 * headers, body and whether the server closed the socket. The cases cover keep-alive, pipelining,
 * HEAD, refused or ambiguous requests, 100-continue, timeouts, blocked or throwing handlers,
 * deferred replies, the connection limit, rate-limited accept failures, draining and stopping.
 * Handler threads and tests meet through the entered_ and release_ promises and the mutex-guarded
 * later_ list.
 */
#include "platform/http/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/buffer_pool.h"
#include "support/log_capture.h"
#include "unit/platform/http/test_client.h"

namespace mirla::http {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;

// A server on an ephemeral loopback port whose handler answers by path:
// /echo-peer gives the peer address, /body gives a fixed text, /big a 1 MB
// body, /throw throws, /upload echoes the body size; /wait signals that it
// runs and blocks until the test releases it.
class ServerTest : public ::testing::Test {
 protected:
  // A keep-alive left at its default is cut to 2 s so that connections a test leaves idle close
  // soon; a test that sets its own time keeps it. Binding port 0 lets the system pick a free port,
  // which is read back through local_port.
  void start(ServerOptions options = {}) {
    if (options.keep_alive == ServerOptions{}.keep_alive) options.keep_alive = 2s;
    options.body_pool = &pool_;
    server_ = std::make_unique<HttpServer>(options, [this](RequestContext& c) { return handle(c); });
    auto bound = server_->bind("127.0.0.1:0");
    ASSERT_TRUE(bound.has_value()) << bound.error();
    server_->start();
    port_ = server_->local_port();
    ASSERT_NE(port_, 0);
  }

  // Runs on a handler thread. Targets are matched exactly, so a query string or any other path
  // falls through to 404.
  Response handle(RequestContext& c) {
    std::string_view target = c.request.target();
    if (target == "/echo-peer") return make_response(200, c.peer_ip);
    if (target == "/body") {
      Response res = make_response(200, "hello world");
      res.set(Field::content_type, "text/plain");
      return res;
    }
    if (target == "/big") return make_response(200, std::string(1 << 20, 'x'));
    if (target == "/throw") throw std::runtime_error("boom");
    if (target == "/upload") return make_response(200, std::to_string(c.request.body().size()));
    if (target == "/later") {
      std::lock_guard lock(later_mutex_);
      // defer takes the reply away from this call, so the 500 returned here is never sent. The
      // test answers later through the stored DeferredReply.
      later_.push_back(c.defer());
      return make_response(500, "ignored");
    }
    if (target == "/wait") {
      entered_.set_value();
      // The wait is bounded so a test that never releases still ends. entered_ can be set only
      // once, so each test may send at most one /wait.
      release_.get_future().wait_for(10s);
      return make_response(200, "released");
    }
    return make_response(404);
  }

  // Takes the oldest deferred reply, or returns null when none has been stored yet. Tests poll
  // this through eventually, because the handler runs on another thread.
  std::shared_ptr<DeferredReply> take_later() {
    std::lock_guard lock(later_mutex_);
    if (later_.empty()) return nullptr;
    auto reply = later_.front();
    later_.erase(later_.begin());
    return reply;
  }

  std::mutex later_mutex_;
  std::vector<std::shared_ptr<DeferredReply>> later_;
  BufferPool pool_{64, 64 * 1024};
  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
  std::promise<void> release_;
  std::promise<void> entered_;
};

// Polls for up to `limit`; tests never wait on a condition without a bound.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
  // The condition is checked before the clock, so one already true returns at once. The 5 ms sleep
  // keeps polling from spinning.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ServerTest, KeepAliveServesTwoRequestsOnOneConnectionWithPeerAddress) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.send("GET /echo-peer HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "127.0.0.1");
    EXPECT_EQ(res->header("Content-Length"), "9");
    EXPECT_TRUE(res->header("Date"));
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  start();
  TestClient client(port_);
  // Both requests go out in one write, so the server must split them itself and answer them in
  // order.
  ASSERT_TRUE(client.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\nGET /echo-peer HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = client.read_response();
  auto second = client.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "hello world");
  EXPECT_EQ(second->body, "127.0.0.1");
}

TEST_F(ServerTest, HeadSendsTheLengthOfTheFullBodyAndNoBody) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.send("HEAD /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  // head=true tells the client to read no body after the headers, despite Content-Length.
  auto head = client.read_response(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // 11 is the length of "hello world", the body a GET would get.
  EXPECT_EQ(head->header("Content-Length"), "11");
  EXPECT_EQ(head->header("Content-Type"), "text/plain");
  // Had a body followed, it would be read as the start of the next response.
  ASSERT_TRUE(client.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto get = client.read_response();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "hello world");
}

TEST_F(ServerTest, RefusedRequestsGetTheirStatusAndTheConnectionCloses) {
  ServerOptions options;
  // With 1 KB limits, a 4096-byte header line gives 431 and a declared 4096-byte body gives 413.
  options.header_limit = 1024;
  options.body_limit = 1024;
  start(options);
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /body HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"GET /body HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n", 431},
      {"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'b'), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    TestClient client(port_);
    ASSERT_TRUE(client.send(c.request));
    auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Each refusal announces Connection: close, and the server then shuts the socket.
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
  }
}

TEST_F(ServerTest, BodyWithinTheLimitReachesTheHandler) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"));
  auto res = client.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "5");
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimResponseBeforeTheBody) {
  start();
  TestClient client(port_);
  // The body is held back until the interim response has been read, so the server must send 100
  // before it waits for the body.
  ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = client.read_response(/*head=*/true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.send("abc"));
  auto res = client.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "3");
}

TEST_F(ServerTest, IdleAndStalledConnectionsAreClosedAfterTheKeepAliveTime) {
  ServerOptions options;
  options.keep_alive = 200ms;
  start(options);
  TestClient idle(port_);
  TestClient stalled(port_);
  // A request cut off in mid-header is stalled, and it too must close within the keep-alive time.
  ASSERT_TRUE(stalled.send("GET /body HTTP/1.1\r\nHo"));
  TestClient after_response(port_);
  ASSERT_TRUE(after_response.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(after_response.read_response());
  // Timed from just after the third connection got its response: with a 200 ms keep-alive, all
  // three must close well within 2 s.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(stalled.closed_by_peer());
  EXPECT_TRUE(after_response.closed_by_peer());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ServerTest, ConnectionCloseAndHttp10AreRespected) {
  start();
  {
    TestClient client(port_);
    ASSERT_TRUE(client.send("GET /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    TestClient client(port_);
    // HTTP/1.0 without keep-alive gets one response and then the close.
    ASSERT_TRUE(client.send("GET /body HTTP/1.0\r\n\r\n"));
    auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "hello world");
    EXPECT_TRUE(client.closed_by_peer());
  }
  {
    TestClient client(port_);
    for (int i = 0; i < 2; ++i) {
      // An HTTP/1.0 client that asks for keep-alive has it echoed back and can send a second
      // request.
      ASSERT_TRUE(client.send("GET /body HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
      auto res = client.read_response();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->header("Connection"), "keep-alive");
      EXPECT_EQ(res->body, "hello world");
    }
  }
}

TEST_F(ServerTest, BlockedHandlerDoesNotHoldUpOtherConnections) {
  ServerOptions options;
  // With a single I/O thread, the answer to other shows that a handler blocking does not block
  // that I/O thread.
  options.io_threads = 1;
  options.handler_threads = 2;
  start(options);
  TestClient waiting(port_);
  ASSERT_TRUE(waiting.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The /wait handler holds its thread until released, so this answer can
  // only come while it blocks.
  TestClient other(port_);
  ASSERT_TRUE(other.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = other.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello world");
  release_.set_value();
  auto released = waiting.read_response();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, "released");
}

TEST_F(ServerTest, ThrowingHandlerGives500AndTheConnectionLives) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\nGET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto failed = client.read_response();
  auto next = client.read_response();
  ASSERT_TRUE(failed && next);
  // The 500 stands in for the throwing handler's answer, and the pipelined request after it is
  // still served.
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(next->body, "hello world");
}

TEST_F(ServerTest, LargeBodyIsSentWholeAndItsBufferGoesBackToThePool) {
  start();
  // First takes every pooled buffer of at least 1 MB out of the pool, so a large buffer found
  // later can only be the one the response body gave back.
  while (pool_.acquire().capacity() >= (1u << 20)) {
  }
  TestClient client(port_);
  ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = client.read_response();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->body.size(), 1u << 20);
  EXPECT_EQ(res->body, std::string(1 << 20, 'x'));
  // The buffer is recycled right after the write completes, which can be a
  // moment after the client has the bytes.
  bool recycled = false;
  // Up to 200 tries 5 ms apart, about one second, for the buffer to come back.
  for (int i = 0; i < 200 && !recycled; ++i) {
    recycled = pool_.acquire().capacity() >= (1u << 20);
    if (!recycled) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(recycled);
}

TEST_F(ServerTest, ADeferredReplyHoldsNoHandlerThread) {
  ServerOptions options;
  options.handler_threads = 1;
  start(options);
  TestClient waiting(port_);
  ASSERT_TRUE(waiting.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::shared_ptr<DeferredReply> later;
  ASSERT_TRUE(eventually([&] { return (later = take_later()) != nullptr; }));
  // The one handler thread is free for others while the reply is pending.
  TestClient other(port_);
  ASSERT_TRUE(other.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto served = other.read_response();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "hello world");

  EXPECT_FALSE(later->client_gone());
  // The send comes from a thread other than the handler's, so a deferred reply can be answered
  // from anywhere.
  std::thread([later] { later->send(make_response(200, "answered later")); }).join();
  later->send(make_response(200, "twice"));  // only the first counts
  auto answered = waiting.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body, "answered later");
  // The connection carries on with the next request.
  ASSERT_TRUE(waiting.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(waiting.read_response());
}

TEST_F(ServerTest, ADeferredReplySeesItsClientLeaveAndADroppedOneCloses) {
  start();
  {
    TestClient leaving(port_);
    ASSERT_TRUE(leaving.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::shared_ptr<DeferredReply> later;
    ASSERT_TRUE(eventually([&] { return (later = take_later()) != nullptr; }));
    leaving.close();
    // The server notices the close while the reply is still pending, so client_gone becomes true.
    EXPECT_TRUE(eventually([&] { return later->client_gone(); }));
  }
  TestClient staying(port_);
  ASSERT_TRUE(staying.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::shared_ptr<DeferredReply> later;
  ASSERT_TRUE(eventually([&] { return (later = take_later()) != nullptr; }));
  later.reset();  // dropped unanswered
  // A dropped DeferredReply leaves no answer to send, so the server closes that connection.
  EXPECT_TRUE(eventually([&] { return staying.closed_by_peer(); }));
}

TEST_F(ServerTest, StopClosesOpenConnectionsAndTheListener) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(client.read_response());
  server_->stop();
  EXPECT_TRUE(client.closed_by_peer());
  // The listener is closed as well, so a new connection fails.
  EXPECT_FALSE(TestClient(port_).connected());
}

TEST_F(ServerTest, ARequestTricklingInIsClosedAtItsTimeoutWhateverThePace) {
  ServerOptions options;
  options.request_timeout = 600ms;  // keep-alive stays 2 s: each byte comes well within it
  start(options);
  struct Case {
    const char* name;
    std::string head;    // sent at once
    std::string trickle;  // then one byte every 100 ms
  };
  const std::vector<Case> cases = {
      {"header", "", "GET /body HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 'a')},
      {"body", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", std::string(100, 'b')},
      {"chunked body", "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       std::string(30, ' ')},  // chunk extensions' white space: never a complete chunk line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    auto started = std::chrono::steady_clock::now();
    // The header case has no head, so its timer starts at its first trickled byte instead.
    if (!c.head.empty()) {
      ASSERT_TRUE(client.send(c.head));
    }
    bool closed = false;
    for (size_t i = 0; i < c.trickle.size() && !closed; ++i) {
      if (c.head.empty() && i == 0) started = std::chrono::steady_clock::now();
      client.send(c.trickle.substr(i, 1));
      std::this_thread::sleep_for(100ms);
      closed = client.closed_now();
      // The 3 s cap keeps a server that never times out from stalling the test.
      if (std::chrono::steady_clock::now() - started > 3s) break;
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed);
    // The bounds sit around the 600 ms request timeout. Closing through keep-alive never happens
    // here, because each byte arrives within it.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 1500ms);
    EXPECT_TRUE(client.pending().empty()) << client.pending();  // cut, not answered
  }
}

TEST_F(ServerTest, HeadsAProxyMightReadDifferentlyGet400BeforeAnyBody) {
  start();
  struct Case {
    std::string request;  // no body follows: the answer must not wait for one
    int status;
  };
  auto post_with = [](const std::string& encoding_lines) {
    return "POST /upload HTTP/1.1\r\nHost: x\r\n" + encoding_lines + "\r\n";
  };
  // Refused in these cases: an asterisk, a target without a leading slash, a bare query, a CONNECT
  // authority, and an authority without a scheme. Any Transfer-Encoding other than one lowercase
  // "chunked", whether alone or in one header or in two, is refused too.
  const std::vector<Case> cases = {
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET body HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET ?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"CONNECT example.com:80 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET example.com:80/body HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {post_with("Transfer-Encoding: gzip, chunked\r\n"), 400},
      {post_with("Transfer-Encoding: chunked, chunked\r\n"), 400},
      {post_with("Transfer-Encoding: Chunked\r\n"), 400},
      {post_with("Transfer-Encoding: gzip\r\n"), 400},
      {post_with("Transfer-Encoding: identity\r\n"), 400},
      {post_with("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), 400},
      // Still served: the absolute form, and a plain chunked body.
      {"GET http://x/body HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {post_with("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The 1 s timeout bounds the read, since no body is ever sent for the server to wait on.
    TestClient client(port_, 1s);
    ASSERT_TRUE(client.send(c.request));
    auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(res->header("Connection"), "close");
      EXPECT_TRUE(client.closed_by_peer());
    }
  }
}

// Connections are told apart by the server only through their order; each
// step waits until the server has counted the previous one in.
class LimitTest : public ServerTest {
 protected:
  // Derived members are destroyed before base ones, so without this, limit_ would go while server_
  // still holds a pointer to it.
  void TearDown() override { server_.reset(); }  // its connections leave the limit as they go
  void start_limited(size_t cap) {
    limit_ = std::make_unique<ConnectionLimit>(cap);
    ServerOptions options;
    options.connection_limit = limit_.get();
    start(options);
  }
  std::unique_ptr<TestClient> connect_counted(size_t expected_open) {
    // The 300 ms timeout keeps closed_by_peer short on connections that stay open.
    auto client = std::make_unique<TestClient>(port_, 300ms);
    EXPECT_TRUE(eventually([&] { return limit_->open() == expected_open; })) << limit_->open();
    return client;
  }
  static bool served(TestClient& client) {
    if (!client.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    auto res = client.read_response();
    return res && res->body == "hello world";
  }
  std::unique_ptr<ConnectionLimit> limit_;
};

TEST_F(LimitTest, AtTheCapTheConnectionIdleLongestIsClosedFirst) {
  start_limited(3);
  // b connects first, then a. Serving a makes it idle again later than b, so b has been idle
  // longest.
  auto b = connect_counted(1);
  auto a = connect_counted(2);
  ASSERT_TRUE(served(*a));  // idle again, but since after b
  auto c = connect_counted(3);

  // At the cap of 3, d evicts b, and then e evicts a, which leaves c, d and e.
  auto d = connect_counted(3);
  EXPECT_TRUE(b->closed_by_peer());
  auto e = connect_counted(3);
  EXPECT_TRUE(a->closed_by_peer());
  EXPECT_FALSE(c->closed_by_peer());  // times out: still open
  EXPECT_TRUE(served(*c));
  EXPECT_TRUE(served(*d));
  EXPECT_TRUE(served(*e));
  EXPECT_EQ(limit_->open(), 3u);
}

TEST_F(LimitTest, ABusyConnectionIsNeverCutAndANewcomerWithNothingIdleIsRefused) {
  start_limited(1);
  TestClient busy(port_);
  ASSERT_TRUE(busy.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(entered_.get_future().wait_for(3s), std::future_status::ready);

  TestClient refused(port_);
  // busy's handler is running, so nothing is idle to evict and the newcomer is closed.
  EXPECT_TRUE(refused.closed_by_peer());
  release_.set_value();
  auto res = busy.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "released");

  // Idle now, so the next newcomer takes its place.
  TestClient next(port_);
  // Once answered, busy is idle, so it is the one evicted to make room for next.
  EXPECT_TRUE(busy.closed_by_peer());
  EXPECT_TRUE(served(next));
}

TEST_F(ServerTest, AcceptFailuresAreLoggedAtMostOnceASecond) {
  start();
  mirla::testing::LogCapture capture;
  // Sockets made first, connected once no descriptor is left: every accept
  // fails with EMFILE and is retried every 100 ms.
  std::vector<int> sockets;
  // The sockets are made before the limit is lowered, since making them takes descriptors too.
  for (int i = 0; i < 3; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  // The lowest free descriptor number. A soft limit equal to it leaves no descriptor for accept to
  // use.
  int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Only the soft limit is lowered; the hard limit is kept so that the old value can be restored.
  rlimit none_left{static_cast<rlim_t>(lowest_free), old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : sockets) ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // 1.5 s of retries every 100 ms gives about fifteen failures, yet the rate limit allows only one
  // or two warnings.
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

  size_t failures = 0;
  for (const auto& record : capture.records())
    if (record.find(" - WARN - mirla::platform::http - http: accept failed: ") == 0) ++failures;
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 2u);
  // Served as soon as descriptors are back.
  const std::string request = "GET /body HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(sockets[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  char reply[12] = {};
  timeval tv{3, 0};
  ::setsockopt(sockets[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_WAITALL under a 3 s receive timeout reads exactly the 12 bytes "HTTP/1.1 200".
  EXPECT_EQ(::recv(sockets[0], reply, sizeof reply, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(reply, 12), "HTTP/1.1 200");
  for (int fd : sockets) ::close(fd);
}

TEST_F(ServerTest, DrainRefusesNewcomersClosesIdleConnectionsAndFinishesResponsesInFlight) {
  start();
  TestClient idle(port_);
  ASSERT_TRUE(idle.send("GET /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(idle.read_response());
  TestClient partial(port_);
  ASSERT_TRUE(partial.send("GET /body HTTP/1.1\r\nHo"));
  TestClient in_flight(port_);
  ASSERT_TRUE(in_flight.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(entered_.get_future().wait_for(3s), std::future_status::ready);

  server_->drain();
  // drain closes the listener at once, along with idle and half-read connections.
  EXPECT_FALSE(TestClient(port_).connected());
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(partial.closed_by_peer());
  // It cannot be drained while /wait is still inside its handler.
  EXPECT_FALSE(server_->wait_drained(std::chrono::steady_clock::now() + 100ms));

  release_.set_value();
  auto res = in_flight.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "released");
  // The in-flight answer still goes out, with Connection: close. After it the socket closes and
  // the drain completes.
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(in_flight.closed_by_peer());
  EXPECT_TRUE(server_->wait_drained(std::chrono::steady_clock::now() + 3s));
}

TEST_F(ServerTest, WaitDrainedGivesUpAtItsDeadline) {
  start();
  TestClient in_flight(port_);
  ASSERT_TRUE(in_flight.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(entered_.get_future().wait_for(3s), std::future_status::ready);
  server_->drain();
  auto started = std::chrono::steady_clock::now();
  // Returns false once its deadline passes while the /wait handler is still blocked.
  EXPECT_FALSE(server_->wait_drained(started + 300ms));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  release_.set_value();
  // The handler is released before stop so that it does not hold its thread until its own 10 s
  // bound.
  server_->stop();
}

TEST(ServerBind, FailuresComeWithADescription) {
  HttpServer first({}, [](RequestContext&) { return make_response(200); });
  ASSERT_TRUE(first.bind("127.0.0.1:0"));
  std::string taken = "127.0.0.1:" + std::to_string(first.local_port());

  HttpServer second({}, [](RequestContext&) { return make_response(200); });
  // The port is still held by first, which was bound but never started.
  auto in_use = second.bind(taken);
  ASSERT_FALSE(in_use);
  EXPECT_NE(in_use.error().find("in use"), std::string::npos) << in_use.error();

  // In order: a name that does not resolve, a missing port, a port over 65535, an empty host and
  // an unclosed bracket.
  for (std::string bad : {"no-such-host.invalid:80", "127.0.0.1", "127.0.0.1:99999", ":8080", "[::1:80"}) {
    auto result = second.bind(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_FALSE(result.error().empty());
  }
  // Failed binds leave no port behind.
  EXPECT_EQ(second.local_port(), 0);
}

TEST(ServerBind, NamesAndBracketedLiteralsResolve) {
  HttpServer by_name({}, [](RequestContext&) { return make_response(200); });
  ASSERT_TRUE(by_name.bind("localhost:0"));
  by_name.start();
  TestClient client(by_name.local_port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = client.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  by_name.stop();
  by_name.stop();  // twice is harmless

  HttpServer v6({}, [](RequestContext&) { return make_response(200); });
  auto bound = v6.bind("[::1]:0");
  // Skipped rather than failed on a host with no IPv6 loopback.
  if (!bound) GTEST_SKIP() << "no IPv6 loopback: " << bound.error();
  EXPECT_NE(v6.local_port(), 0);
}

}  // namespace
}  // namespace mirla::http
