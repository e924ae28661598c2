// A handler that asks for its response to go out later: the connection
// waits on a timer, and the handler thread is free for other requests
// meanwhile.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "platform/http/http_server.h"
#include "unit/platform/http/test_client.h"

namespace mirla::http {
namespace {

using namespace std::chrono_literals;

TEST(DelayedReply, WaitsWithoutHoldingTheOnlyHandlerThread) {
  std::promise<void> slow_handled;
  ServerOptions options;
  options.handler_threads = 1;
  HttpServer server(options, [&](RequestContext& c) {
    if (c.request.target() == "/slow") {
      c.reply_delay = 3s;
      slow_handled.set_value();
      return make_response(200, "slow");
    }
    return make_response(200, "fast");
  });
  ASSERT_TRUE(server.bind("127.0.0.1:0").has_value());
  server.start();

  testing::TestClient slow(server.local_port(), 10s);
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(slow_handled.get_future().wait_for(10s), std::future_status::ready);

  // The slow answer is still held back when the fast one is already here:
  // had the delay kept the one handler thread, the fast request would have
  // run only after the slow answer had gone out.
  testing::TestClient fast(server.local_port(), 10s);
  ASSERT_TRUE(fast.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto fast_res = fast.read_response();
  ASSERT_TRUE(fast_res);
  EXPECT_EQ(fast_res->body, "fast");
  char byte;
  EXPECT_EQ(::recv(slow.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), -1);

  auto slow_res = slow.read_response();
  ASSERT_TRUE(slow_res);
  EXPECT_EQ(slow_res->body, "slow");
  // The connection goes on as usual after a delayed answer.
  ASSERT_TRUE(slow.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto again = slow.read_response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "fast");
}

}  // namespace
}  // namespace mirla::http
