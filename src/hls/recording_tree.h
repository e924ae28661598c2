#pragma once

// Which recorded segment files of an NVR tree a time window selects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hls/recording_window.h"

namespace mirla::hls::recording {

struct RecordedFile {
  std::string path;  // recording_dir + "/" + recording + "/" + hour + "/" + file
  int64_t duration_ms = 0;
};

/// The segment files below `recording_dir` that overlap `window`, in byte
/// order of their paths. Scanned are the recordings that start inside the
/// window and the last one that started before it; in those, the hour
/// directories from the local hour before the window's start to the local
/// hour of its end. Entries with malformed names (see recording_names.h),
/// directories where files belong and files where directories belong are
/// skipped; so are directories below the top one that cannot be listed.
/// Nothing when `recording_dir` itself cannot be listed.
std::optional<std::vector<RecordedFile>> find_recorded_files(const std::string& recording_dir, const Window& window);

}  // namespace mirla::hls::recording
