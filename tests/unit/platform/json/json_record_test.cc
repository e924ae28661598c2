/*
 * Checks that read_record maps JSON text onto the config records strictly and that write_indented
 * and write_compact produce text that reads back to the same value. read_record accepts members in
 * any order and skips unknown ones, but refuses missing or repeated known fields, out-of-range or
 * non-integer numbers, wrongly typed values, and text outside plain JSON. A refusal reports a
 * message and a line into the text.
 */
#include "platform/json/json_record.h"

#include <gtest/gtest.h>

#include "core/config.h"

namespace mirla::json {
namespace {

// The exact compact text of a RootConf, with fields in the order the writer emits them; the last
// test needs it to reproduce byte for byte.
constexpr const char* kServer = R"({"server":{"hls":{"ip_addr":"0.0.0.0","port":8080},"web":{"ip_addr":"127.0.0.1","port":8081}}})";

TEST(ReadRecord, ReadsNestedRecordsInAnyMemberOrderAndIgnoresUnknownMembers) {
  // Unknown members are skipped whatever they hold, including arrays with nested null, and at any
  // depth.
  auto conf = read_record<RootConf>(
      R"({"comment": [1, {"x": null}], "server": {"web": {"port": 8081, "ip_addr": "127.0.0.1"},
          "hls": {"ip_addr": "0.0.0.0", "port": 8080, "extra": 1.5}}})");
  ASSERT_TRUE(conf) << conf.error().describe();
  EXPECT_EQ(conf->server.hls, (TcpPort{"0.0.0.0", 8080}));
  EXPECT_EQ(conf->server.web, (TcpPort{"127.0.0.1", 8081}));
}

struct BadCase {
  const char* text;
  const char* message_part;
};

// Integral values written as 80.0 or 8e1 still count as floating point; 65536 and -1 fall outside
// u16, and a quoted "80" is not a number.
TEST(ReadRecord, RefusesWhatTheStrictRulesForbid) {
  const BadCase cases[] = {
      {R"({"server":{"hls":{"ip_addr":"0.0.0.0","port":8080}}})", "missing field `web`"},
      {R"({"server":{"hls":{"ip_addr":"a","port":65536},"web":{"ip_addr":"b","port":1}}})", "expected u16"},
      {R"({"server":{"hls":{"ip_addr":"a","port":-1},"web":{"ip_addr":"b","port":1}}})", "expected u16"},
      {R"({"server":{"hls":{"ip_addr":"a","port":"80"},"web":{"ip_addr":"b","port":1}}})", "expected u16"},
      {R"({"server":{"hls":{"ip_addr":"a","port":80.0},"web":{"ip_addr":"b","port":1}}})", "floating point"},
      {R"({"server":{"hls":{"ip_addr":"a","port":8e1},"web":{"ip_addr":"b","port":1}}})", "floating point"},
      {R"({"server":{"hls":{"ip_addr":"a","port":80,"port":81},"web":{"ip_addr":"b","port":1}}})",
       "duplicate field `port`"},
      {R"({"server":{"hls":{"ip_addr":1,"port":80},"web":{"ip_addr":"b","port":1}}})", "expected a string"},
      {R"({"server":[]})", "expected a record"},
      {R"({"server":{}} x)", ""},
      {R"({"server":{},})", ""},
      {R"(// comment
{"server":{}})", ""},
      {"", ""},
  };
  // Each text must fail, contain the expected wording and name a line from 1 up, even for empty
  // input.
  for (const auto& c : cases) {
    auto conf = read_record<RootConf>(c.text);
    ASSERT_FALSE(conf) << c.text;
    EXPECT_NE(conf.error().message.find(c.message_part), std::string::npos)
        << c.text << " -> " << conf.error().describe();
    EXPECT_GT(conf.error().line, 0u) << c.text;
  }
}

// Only listed fields are checked for repeats; an unknown member given twice is skipped both times.
TEST(ReadRecord, DuplicateUnlistedMembersAreIgnored) {
  EXPECT_TRUE(read_record<TcpPort>(R"({"ip_addr":"a","port":1,"x":1,"x":2})"));
}

// segment_duration takes up to 4294967295 (2^32 - 1) and version up to 255, one more fails either,
// and a boolean field refuses the number 1.
TEST(ReadRecord, IntegerWidthsAreCheckedAtTheirLimits) {
  EXPECT_TRUE(read_record<HlsConf>(
      R"({"segment_duration":4294967295,"cross_domain":true,"cdn_origin":false,"version":255})"));
  EXPECT_FALSE(read_record<HlsConf>(
      R"({"segment_duration":4294967296,"cross_domain":true,"cdn_origin":false,"version":3})"));
  EXPECT_FALSE(read_record<HlsConf>(
      R"({"segment_duration":1,"cross_domain":true,"cdn_origin":false,"version":256})"));
  EXPECT_FALSE(read_record<HlsConf>(
      R"({"segment_duration":1,"cross_domain":1,"cdn_origin":false,"version":3})"));
}

TEST(ReadRecord, ErrorPositionPointsIntoTheText) {
  auto conf = read_record<TcpPort>("{\n  \"ip_addr\": \"a\",\n  \"port\": true\n}");
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().line, 3u);
  auto syntax = read_record<TcpPort>("{\n  \"ip_addr\": \"a\",\n  \"port\": 1,\n}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().line, 4u);
}

TEST(WriteRecord, IndentedFormRoundTripsWithoutFinalLineBreak) {
  // The values hold a quote, a backslash, a newline and a two-byte UTF-8 letter to test escaping:
  // the quote and backslash are escaped, the newline becomes \n, and the UTF-8 bytes pass through
  // unchanged.
  AppConf app{"20220601101530", "/srv/media \"x\"\\",
              HlsConf{10000, false, true, 3},
              SecurityConf{"10.0.0.1,10.0.0.2", "", true, "k\xc3\xa9y\n", "http://cb/"}};
  std::string text = write_indented(app);
  EXPECT_EQ(text,
            "{\n"
            "  \"created\": \"20220601101530\",\n"
            "  \"storage_dir\": \"/srv/media \\\"x\\\"\\\\\",\n"
            "  \"hls\": {\n"
            "    \"segment_duration\": 10000,\n"
            "    \"cross_domain\": false,\n"
            "    \"cdn_origin\": true,\n"
            "    \"version\": 3\n"
            "  },\n"
            "  \"security\": {\n"
            "    \"ip_white_list\": \"10.0.0.1,10.0.0.2\",\n"
            "    \"ip_black_list\": \"\",\n"
            "    \"token_protect\": true,\n"
            "    \"shared_key\": \"k\xc3\xa9y\\n\",\n"
            "    \"callback_url\": \"http://cb/\"\n"
            "  }\n"
            "}");
  auto back = read_record<AppConf>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, app);
}

TEST(WriteRecord, CompactFormHasNoBlanks) {
  // Compact output has no spaces after colons or commas.
  EXPECT_EQ(write_compact(TcpPort{"0.0.0.0", 80}), R"({"ip_addr":"0.0.0.0","port":80})");
  // Reading kServer and writing it again must give the same text, so write order matches this
  // field order.
  EXPECT_EQ(write_compact(read_record<RootConf>(kServer).value()), kServer);
}

}  // namespace
}  // namespace mirla::json
