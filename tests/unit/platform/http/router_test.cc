/*
 * Checks Router through handle(). Routes are registered with chained get/post/del calls and
 * matched in registration order by method and path template. Handlers read path parameters, the
 * query, a JSON body or a session through RouteContext. request() builds the RequestContext each
 * test feeds in, and RouterTest installs one route set, so a single table of targets checks both
 * matches and 404s. Later tests cover session cookies, letting handlers see unusual segment
 * values, and static file mounts.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

namespace mirla::http {
namespace {

struct User {
  std::string lg;
  std::string pwd;
};

struct PageQuery {
  uint32_t page = 0;
};

}  // namespace
}  // namespace mirla::http

template <>
struct mirla::json::RecordTraits<mirla::http::User> {
  static constexpr auto fields =
      std::make_tuple(Field{"lg", &mirla::http::User::lg}, Field{"pwd", &mirla::http::User::pwd});
};
template <>
struct mirla::json::RecordTraits<mirla::http::PageQuery> {
  static constexpr auto fields = std::make_tuple(Field{"page", &mirla::http::PageQuery::page});
};

namespace mirla::http {
namespace {

Response text(std::string body) { return make_response(200, std::move(body)); }

// Builds an HTTP/1.1 request. Content-Type is set only when given, so an empty argument gives a
// request with no such header. peer_ip is fixed so /peer has a known answer.
RequestContext request(Verb method, std::string target, std::string body = {}, std::string content_type = {}) {
  RequestContext c;
  c.request.method(method);
  c.request.target(target);
  c.request.version(11);
  if (!content_type.empty()) c.request.set(Field::content_type, content_type);
  c.request.body() = std::move(body);
  c.peer_ip = "10.1.2.3";
  return c;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // /apps/special must be registered before /apps/{app_name}, because the first match wins.
    // Swapping the two would send "special" to the parameter handler.
    router_.get("/apps/special", [](RouteContext&) { return text("special"); })
        .get("/apps/{app_name}", [](RouteContext& c) { return text("app " + std::string(c.param("app_name"))); })
        .del("/apps/{app_name}", [](RouteContext& c) { return text("deleted " + std::string(c.param("app_name"))); })
        .get("/apps/{app_name}/files/{page}",
             [](RouteContext& c) { return text(std::string(c.param("app_name")) + "|" + std::string(c.param("page"))); })
        .get("/server/tcpPort", [](RouteContext&) { return text("read"); })
        .post("/server/tcpPort", [](RouteContext&) { return text("save"); })
        .get("/", [](RouteContext& c) { return text("root " + std::string(c.query_text)); })
        .get("/peer", [](RouteContext& c) { return text(c.peer_ip()); });
  }

  Response run(Verb method, std::string target) {
    auto c = request(method, std::move(target));
    return router_.handle(c);
  }

  Router router_;
};

TEST_F(RouterTest, MatchesInRegistrationOrderWithMethodAndParameters) {
  struct Case {
    Verb method;
    const char* target;
    unsigned status;
    const char* body;
  };
  // %20 in a segment is decoded before the handler sees it, and the part after '?' is left out of
  // matching. HEAD finds no GET route here, so it gets 404.
  const Case cases[] = {
      {Verb::get, "/apps/special", 200, "special"},  // registered before the parameter route
      {Verb::get, "/apps/vod", 200, "app vod"},
      {Verb::delete_, "/apps/vod", 200, "deleted vod"},
      {Verb::get, "/apps/vod/files/3", 200, "vod|3"},
      {Verb::get, "/apps/my%20app/files/1?x=1", 200, "my app|1"},
      {Verb::get, "/server/tcpPort", 200, "read"},
      {Verb::post, "/server/tcpPort", 200, "save"},
      {Verb::get, "/?language=en", 200, "root language=en"},
      {Verb::get, "/peer", 200, "10.1.2.3"},
      {Verb::put, "/server/tcpPort", 404, ""},
      {Verb::head, "/server/tcpPort", 404, ""},
      {Verb::delete_, "/apps", 404, ""},
      {Verb::get, "/apps/", 404, ""},            // a parameter needs a non-empty segment
      {Verb::get, "/apps//files/1", 404, ""},
      {Verb::get, "/apps/vod/", 404, ""},
      {Verb::get, "/apps/vod/files", 404, ""},
      {Verb::get, "/apps/vod/files/1/2", 404, ""},
      {Verb::get, "/apps/..", 404, ""},          // never handed to a handler as a name
      {Verb::get, "/apps/%2e%2e", 404, ""},
      {Verb::get, "/apps/a%2Fb", 404, ""},
      {Verb::get, "/nowhere", 404, ""},
  };
  // By default the router answers 404 to a segment that decodes to ".." or holds an encoded '/',
  // and also to empty, missing or extra segments, so none of these reaches a handler.
  for (const auto& c : cases) {
    Response res = run(c.method, c.target);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    EXPECT_EQ(res.body(), c.body) << c.target;
  }
}

TEST_F(RouterTest, JsonBodyIntoARecord) {
  // json_body gives either the record or a ready error Response, and the handler returns that
  // Response unchanged.
  router_.post("/user/auth", [](RouteContext& c) {
    auto user = c.json_body<User>();
    if (!user) return std::move(user.error());
    return text(user->lg + ":" + user->pwd);
  });
  struct Case {
    std::string body;
    std::string type;
    unsigned status;
  };
  // Padding pwd with kJsonBodyLimit bytes pushes the whole body past the limit, which gives 413.
  const std::string big = R"({"lg":"a","pwd":")" + std::string(kJsonBodyLimit, 'x') + R"("})";
  // Unknown members are ignored, and Content-Type matches case-insensitively with parameters
  // allowed. Missing, mistyped or repeated members, a wrong or absent Content-Type, and non-JSON
  // all give 400.
  const std::vector<Case> cases = {
      {R"({"lg":"admin","pwd":"secret","extra":1})", "application/json", 200},
      {R"({"lg":"admin","pwd":"secret"})", "Application/JSON; charset=utf-8", 200},
      {R"({"lg":"admin"})", "application/json", 400},
      {R"({"lg":"admin","pwd":5})", "application/json", 400},
      {R"({"lg":"admin","pwd":"a","pwd":"b"})", "application/json", 400},
      {R"({"lg":"admin","pwd":"secret"})", "text/plain", 400},
      {R"({"lg":"admin","pwd":"secret"})", "", 400},
      {"not json", "application/json", 400},
      {big, "application/json", 413},
  };
  for (const auto& c : cases) {
    auto ctx = request(Verb::post, "/user/auth", c.body, c.type);
    Response res = router_.handle(ctx);
    EXPECT_EQ(res.result_int(), c.status) << c.body.substr(0, 60) << " / " << c.type;
    if (c.status == 200) {
      EXPECT_EQ(res.body(), "admin:secret");
    } else {
      EXPECT_FALSE(res.body().empty());
    }
  }
  auto missing = request(Verb::post, "/user/auth", R"({"lg":"admin"})", "application/json");
  // The 400 body names the missing member and its position. Column 14 is the closing brace of this
  // 14-character body.
  EXPECT_EQ(router_.handle(missing).body(), "Json deserialize error: missing field `pwd` at line 1 column 14");
}

TEST_F(RouterTest, QueryIntoARecord) {
  router_.get("/list", [](RouteContext& c) {
    auto q = c.query_record<PageQuery>();
    if (!q) return std::move(q.error());
    // Dereferencing find is sound here only because query_record succeeded, and it needs "page" to
    // be present.
    return text(std::to_string(q->page) + " " + *c.query.find("page"));
  });
  // The typed page and the raw query value both come out as 7. A bad or missing page becomes 400
  // before the handler builds its text.
  EXPECT_EQ(run(Verb::get, "/list?page=7").body(), "7 7");
  EXPECT_EQ(run(Verb::get, "/list?page=x").result_int(), 400u);
  EXPECT_EQ(run(Verb::get, "/list").result_int(), 400u);
}

TEST(JsonReply, CompactWithContentType) {
  json::Value v = json::Value::object();
  v["code"] = 200;
  v["user_name"] = "";
  // json_reply writes compact JSON with no spaces and sets Content-Type to application/json.
  Response res = json_reply(200, v);
  EXPECT_EQ(res.body(), R"({"code":200,"user_name":""})");
  EXPECT_EQ(res[Field::content_type], "application/json");
}

TEST(RouterSessions, StateTravelsInTheCookie) {
  std::array<uint8_t, 64> key{};
  auto cookie = std::make_shared<const SessionCookie>(key);
  Router router;
  // The session state is carried in the Set-Cookie value, so a later request must send that cookie
  // back to see it.
  router.sessions(cookie)
      .post("/login", [](RouteContext& c) {
        c.session.insert("user", "admin");
        return text("ok");
      })
      .get("/user", [](RouteContext& c) { return text(c.session.get_string("user").value_or("")); })
      .get("/logout", [](RouteContext& c) {
        c.session.purge();
        return text("bye");
      });

  auto login = request(Verb::post, "/login");
  Response logged_in = router.handle(login);
  std::string set_cookie(logged_in[Field::set_cookie]);
  ASSERT_FALSE(set_cookie.empty());
  // Keeps only name=value, dropping the attributes after the first ';', the way a browser sends it
  // back in Cookie.
  std::string pair = set_cookie.substr(0, set_cookie.find(';'));

  auto user = request(Verb::get, "/user");
  user.request.set(Field::cookie, pair);
  Response who = router.handle(user);
  EXPECT_EQ(who.body(), "admin");
  EXPECT_EQ(who.find(Field::set_cookie), who.end());  // unchanged: no cookie sent

  auto anonymous = request(Verb::get, "/user");
  // With no cookie the session has no "user", so value_or gives an empty body.
  EXPECT_EQ(router.handle(anonymous).body(), "");

  auto logout = request(Verb::get, "/logout");
  logout.request.set(Field::cookie, pair);
  // purge answers with a Set-Cookie carrying Max-Age=0, which tells the browser to drop the
  // cookie.
  EXPECT_NE(std::string(router.handle(logout)[Field::set_cookie]).find("Max-Age=0"), std::string::npos);
}

TEST(RouterSessions, CookieIsSecureExactlyOverTls) {
  std::array<uint8_t, 64> key{};
  Router router;
  router.sessions(std::make_shared<const SessionCookie>(key))
      .post("/login", [](RouteContext& c) {
        c.session.insert("user", "admin");
        return text("ok");
      })
      .get("/logout", [](RouteContext& c) {
        c.session.purge();
        return text("bye");
      });
  // On both login and logout, Set-Cookie carries Path=/, HttpOnly and SameSite=Lax, and it carries
  // Secure only when the context is marked secure.
  for (bool secure : {false, true}) {
    for (auto [method, target] : {std::pair{Verb::post, "/login"}, std::pair{Verb::get, "/logout"}}) {
      auto c = request(method, target);
      c.secure = secure;
      std::string header(router.handle(c)[Field::set_cookie]);
      EXPECT_NE(header.find("; Path=/; HttpOnly"), std::string::npos) << header;
      EXPECT_NE(header.find("SameSite=Lax"), std::string::npos) << header;
      EXPECT_EQ(header.find("; Secure") != std::string::npos, secure) << header;
    }
  }
}

TEST(RouterParams, HandlersThatCheckNamesGetEverySegment) {
  Router router;
  // params_checked_by_handlers lifts the default refusal of ".", ".." and encoded separators in
  // segments. The decoded value then reaches the handler, which must do its own path checks.
  router.params_checked_by_handlers().del("/apps/{app_name}", [](RouteContext& c) {
    return text("[" + std::string(c.param("app_name")) + "]");
  });
  auto run = [&](const char* target) {
    auto c = request(Verb::delete_, target);
    return router.handle(c);
  };
  EXPECT_EQ(run("/apps/%2E%2E").body(), "[..]");
  EXPECT_EQ(run("/apps/.").body(), "[.]");
  EXPECT_EQ(run("/apps/a%2Fb").body(), "[a/b]");
  EXPECT_EQ(run("/apps/a%5Cb").body(), "[a\\b]");
  EXPECT_EQ(run("/apps/").result_int(), 404u);  // still one non-empty segment
  // "a/b" is still two raw segments, so it does not fit a one-parameter route. Only an encoded
  // slash stays inside a single segment.
  EXPECT_EQ(run("/apps/a/b").result_int(), 404u);
}

TEST(RouterStatic, MountServesGetAndHeadBelowIt) {
  namespace fs = std::filesystem;
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a literal.
  char tmpl[] = "/tmp/mirla-router-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path root = tmpl;
  std::ofstream(root / "app.js") << "let x;";

  Router router;
  // The route is registered before the mount, so it answers /static/info.
  router.get("/static/info", [](RouteContext&) { return text("route"); }).static_files("/static", root.string());
  auto run = [&](Verb method, const char* target) {
    auto c = request(method, target);
    return router.handle(c);
  };
  EXPECT_EQ(run(Verb::get, "/static/info").body(), "route");  // earlier route wins
  EXPECT_EQ(run(Verb::get, "/static/app.js?v=2").body(), "let x;");
  EXPECT_EQ(run(Verb::head, "/static/app.js").result_int(), 200u);
  EXPECT_EQ(run(Verb::post, "/static/app.js").result_int(), 404u);
  // The mount matches only "/static/" followed by a file name. A name glued to the prefix, the
  // mount point itself and its directory all give 404.
  EXPECT_EQ(run(Verb::get, "/staticapp.js").result_int(), 404u);
  EXPECT_EQ(run(Verb::get, "/static").result_int(), 404u);
  EXPECT_EQ(run(Verb::get, "/static/").result_int(), 404u);
  fs::remove_all(root);
}

}  // namespace
}  // namespace mirla::http
