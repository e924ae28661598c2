/*
 * Tests session ids, the `SessionTable` that records which movie a player was given, and the
 * periodic sweeper. A playlist request opens a session under an id; later segment requests call
 * `check_and_touch`, which returns the session's key only when the application and movie path
 * match exactly, and moves its last access forward. `sweep` removes sessions idle for 30 seconds
 * or more on `SessionClock`. `start_session_sweeper` runs that sweep on an asio loop with an
 * injected clock, so tests decide the time it sees.
 */
#include "core/sessions.h"

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace mirla {
namespace {

using namespace std::chrono_literals;

// Sixty-two characters: digits, then upper-case and lower-case letters. The random part of an id
// must use only these.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Every session here is for app "vod" and "films/a.mp4". An empty key means clear media.
M3u8Session session_at(SessionClock::time_point last_access, std::string key = {}) {
  return {"vod", "films/a.mp4", std::move(key), last_access};
}

TEST(SessionIdTest, IsUnixSecondsFollowedByRandomAlphabetCharacters) {
  // 1'700'000'000 seconds after the epoch prints as ten digits, which is the fixed prefix length
  // checked below.
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  const auto first = generate_session_id(now);
  const auto second = generate_session_id(now);
  ASSERT_TRUE(first && second);
  for (const std::string& id : {*first, *second}) {
    ASSERT_EQ(id.size(), 10 + kSessionIdRandomChars);
    EXPECT_TRUE(id.starts_with("1700000000")) << id;
    EXPECT_EQ(id.find_first_not_of(kAlphabet, 10), std::string::npos) << id;
  }
  // Both ids share the same timestamp, so only their random parts can make them differ.
  EXPECT_NE(*first, *second);
}

TEST(SessionIdTest, DrawsCharactersWithoutModuloBias) {
  // 22,000 characters. Uniform: every character about 355 times, and the
  // eight characters '0'..'7' together 2,839 times (sd about 50). A plain
  // byte % 62 favours exactly those eight (5/256 each): about 3,437.
  std::array<int, 128> counts{};
  // At a time point of 1 s the prefix is the single digit "1". substr(1) drops it, so only the
  // random characters are counted.
  for (int i = 0; i < 1000; ++i) {
    const auto id = generate_session_id(std::chrono::system_clock::time_point(1s));
    ASSERT_TRUE(id);
    for (char c : id->substr(1)) ++counts[static_cast<unsigned char>(c)];
  }
  int first_eight = 0;
  for (char c : kAlphabet.substr(0, 8)) first_eight += counts[static_cast<unsigned char>(c)];
  // 3100 lies about five standard deviations above the uniform 2,839, and well below the biased
  // 3,437.
  EXPECT_LT(first_eight, 3100);
  // A floor of 200 per character catches any character that is never or rarely drawn.
  for (char c : kAlphabet) EXPECT_GT(counts[static_cast<unsigned char>(c)], 200) << c;
}

TEST(SessionTableTest, OpenReplacesAndCheckAndTouchReturnsTheKey) {
  SessionTable table;
  const auto t0 = SessionClock::time_point(1000s);
  table.open("id1", session_at(t0, "old"));
  // Opening an existing id replaces its session, so the key "old" is gone.
  table.open("id1", session_at(t0, "00112233445566778899aabbccddeeff"));
  table.open("id2", session_at(t0));

  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.check_and_touch("id1", "vod", "films/a.mp4", t0 + 1s), "00112233445566778899aabbccddeeff");
  // An empty string and nullopt differ: an empty string is a known session with clear media, and
  // nullopt is an unknown id.
  EXPECT_EQ(table.check_and_touch("id2", "vod", "films/a.mp4", t0 + 1s), "");  // clear media: known, empty key
  EXPECT_EQ(table.check_and_touch("nope", "vod", "films/a.mp4", t0 + 1s), std::nullopt);
  // audience lists the application and path of each open session, with no merging of equal
  // entries.
  EXPECT_EQ(table.audience(), (std::vector<SessionAudience>{{"vod", "films/a.mp4"}, {"vod", "films/a.mp4"}}));
}

// Idle times of 30 s or more are swept and anything shorter is kept, down to the millisecond. A
// last access later than the sweep time counts as fresh.
TEST(SessionTableTest, SweepRemovesSessionsIdleForThirtyWholeSeconds) {
  const auto t0 = SessionClock::time_point(1000s);
  struct Case {
    SessionClock::duration idle;
    bool kept;
  };
  const Case cases[] = {
      {29s, true},
      {29s + 999ms, true},
      {30s, false},
      {32s, false},
      {-5s, true},  // last access after the sweep's clock reading: not expired
  };
  for (const auto& c : cases) {
    SessionTable table;
    table.open("id", session_at(t0));
    table.sweep(t0 + c.idle);
    EXPECT_EQ(table.check_and_touch("id", "vod", "films/a.mp4", t0).has_value(), c.kept) << c.idle.count();
  }
}

// A request for another path, another application, or a longer path under the same movie is
// refused. A refusal does not refresh the session.
TEST(SessionTableTest, ASessionAdmitsOnlyItsOwnMovieAndIsNotTouchedByOthers) {
  SessionTable table;
  const auto t0 = SessionClock::time_point(1000s);
  table.open("id", session_at(t0));
  EXPECT_EQ(table.check_and_touch("id", "vod", "films/b.mp4", t0 + 29s), std::nullopt);
  EXPECT_EQ(table.check_and_touch("id", "live", "films/a.mp4", t0 + 29s), std::nullopt);
  EXPECT_EQ(table.check_and_touch("id", "vod", "films/a.mp4/x", t0 + 29s), std::nullopt);
  // sweep returns how many sessions it removed.
  EXPECT_EQ(table.sweep(t0 + 30s), 1u);  // the refused requests kept nothing alive
}

TEST(SessionTableTest, TouchKeepsASessionAlive) {
  SessionTable table;
  const auto t0 = SessionClock::time_point(1000s);
  table.open("player", session_at(t0));
  table.open("idle", session_at(t0));

  // The touch at 29 s moves the last access, so at 32 s "player" has been idle 3 s and "idle" 32
  // s.
  ASSERT_TRUE(table.check_and_touch("player", "vod", "films/a.mp4", t0 + 29s));
  EXPECT_EQ(table.sweep(t0 + 32s), 1u);  // only the idle one
  // At 58 s "player" has been idle 29 s since its last touch, so it is still present.
  EXPECT_TRUE(table.check_and_touch("player", "vod", "films/a.mp4", t0 + 58s));
  EXPECT_EQ(table.check_and_touch("idle", "vod", "films/a.mp4", t0 + 58s), std::nullopt);
  // Its last access is now 58 s, so at 88 s it has been idle exactly 30 s and is removed.
  EXPECT_EQ(table.sweep(t0 + 58s + 30s), 1u);
  EXPECT_EQ(table.size(), 0u);
}

// The clock lambda counts sweeps and returns fake_now, which the test moves by hand. The 20 ms
// period is real asio time.
TEST(SessionSweeperTest, FirstSweepRunsAtOnceThenEveryPeriod) {
  SessionTable table;
  auto fake_now = SessionClock::time_point(1000s);
  // This session is already 31 s idle at the first sweep.
  table.open("stale", session_at(fake_now - 31s));
  table.open("fresh", session_at(fake_now));

  boost::asio::io_context loop;
  int sweeps = 0;
  start_session_sweeper(loop, table, 20ms, [&] {
    ++sweeps;
    return fake_now;
  });
  // start_session_sweeper only schedules work; nothing runs until the loop does.
  EXPECT_EQ(table.size(), 2u);  // nothing happens before the loop runs

  loop.run_one();  // the first tick needs no waiting
  EXPECT_EQ(sweeps, 1);
  EXPECT_EQ(table.size(), 1u);

  // After this, "fresh" has been idle 30 s, so the next sweep removes it.
  fake_now += 30s;
  // At a 20 ms period, 200 ms allows many ticks; asking for at least 3 leaves room for a slow
  // machine.
  loop.run_for(200ms);
  EXPECT_GE(sweeps, 3);
  EXPECT_EQ(table.size(), 0u);
}

// Destroying the io_context while a timer is pending must neither run the sweep nor crash. The
// table is still alive when this happens.
TEST(SessionSweeperTest, StopsWithItsLoop) {
  auto loop = std::make_unique<boost::asio::io_context>();
  SessionTable table;
  start_session_sweeper(*loop, table, kSweepPeriod, [] { return SessionClock::now(); });
  loop->run_for(50ms);
  loop.reset();  // pending tick is dropped without running
  SUCCEED();
}

}  // namespace
}  // namespace mirla
