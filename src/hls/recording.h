#pragma once

// The NVR recording endpoints' entry points, for the callers that include them
// together: the map of stream keys to recording trees, the playlist of a time
// window, and the serving of one recorded file.

#include "hls/recorded_file.h"
#include "hls/recording_map.h"
#include "hls/recording_playlist.h"
