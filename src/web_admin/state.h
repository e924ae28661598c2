#pragma once

// What the administration handlers work on: the process's shared state,
// borrowed, and the failed-login table, which only they use.

#include <chrono>
#include <functional>
#include <string>

#include "core/app_registry.h"
#include "core/install_root.h"
#include "core/sessions.h"
#include "core/start_time.h"
#include "web_admin/login_throttle.h"
#include "web_admin/os_info.h"

namespace mirla::web_admin {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct AdminState {
  InstallRoot root;
  AppRegistry& apps;
  const SessionTable& sessions;
  StartTime& start_time;
  /// "http://<ip_addr>:<port>/" of the streaming server, fixed at start.
  std::string streaming_base_url;
  /// Creation stamps and token expiries read this clock.
  WallClock wall = [] { return std::chrono::system_clock::now(); };
  OsSources os{};
  LoginThrottle throttle{};
};

}  // namespace mirla::web_admin
