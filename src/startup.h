#pragma once

namespace mirla {

/// Runs the whole process: logging, configuration, both servers, the session
/// sweeper. Returns the process exit status.
int run();

}  // namespace mirla
