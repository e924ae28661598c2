#pragma once

#include <string>

namespace mirla::fuzz {

/// Writes the seed corpus of the MP4 fuzz target into `out_dir` (created when
/// missing): hand-built movies, valid and malformed, and a copy of every
/// .mp4 in `media_dir` (may be empty) with its mdat cut to a few KiB.
/// Returns the number of files written.
int write_mp4_seeds(const std::string& out_dir, const std::string& media_dir);

}  // namespace mirla::fuzz
