/*
 * Builds audience statistics from the session table. rank_audience counts sessions per media path,
 * orders the paths and pads or cuts the list to ten, and both handlers wrap its result in the same
 * message, one of them filtered to a single application.
 */
#include "web_admin/statistic.h"

#include <algorithm>
#include <unordered_map>

#include "platform/http/router.h"

namespace mirla::web_admin {

HlsAudience rank_audience(const std::vector<SessionAudience>& sessions, std::optional<std::string_view> app) {
  HlsAudience audience;
  std::vector<FileAudience>& files = audience.top10;
  // The keys view the strings inside `sessions`, which outlives the map.
  std::unordered_map<std::string_view, size_t> index;  // media path to its place in `files`
  uint32_t taken = 0;
  for (const SessionAudience& session : sessions) {
    if (app && session.app_name != *app) continue;
    ++taken;
    auto [it, first] = index.try_emplace(session.media_path, files.size());
    if (first) files.push_back({session.media_path, 0});
    ++files[it->second].number;
  }
  // For example, with 3 sessions of which 2 belong to app "a", number is 2 when filtering on "a"
  // and 3 without a filter.
  audience.number = app ? taken : static_cast<uint32_t>(sessions.size());
  std::stable_sort(files.begin(), files.end(),
                   [](const FileAudience& a, const FileAudience& b) { return a.number > b.number; });
  // Cuts everything past ten or pads with filler; for example, 3 paths gain 7 {"---", 0} entries.
  files.resize(kTopFiles, FileAudience{std::string(kFillerName), 0});
  return audience;
}

http::Response app_statistic(const AdminState& state, std::string_view name) {
  return http::json_reply(200, StatisticMessage{200, {rank_audience(state.sessions.audience(), name)}});
}

http::Response server_statistic(const AdminState& state) {
  return http::json_reply(200, StatisticMessage{200, {rank_audience(state.sessions.audience(), std::nullopt)}});
}

}  // namespace mirla::web_admin
