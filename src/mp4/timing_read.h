#pragma once

// Reading a movie box for its timing alone.
//
// A playlist is planned from the decode times and sync samples; the tables
// that say where each sample lies (stsz, stco or co64, stsc) are most of a
// long movie's box (4.5 of the 4.6 MB of a two-hour movie) and are only
// needed to cut segments. This read leaves their values out: the box tree
// is walked header by header and only the rest is read, in a few reads.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "mp4/byte_source.h"
#include "mp4/table_allocator.h"

namespace mirla::mp4 {

/// Reads the movie-box payload of `size` bytes at `offset` of `file` into
/// `payload` (resized to `size`), every byte but the values of the stsz,
/// stco, co64 and stsc boxes found in the track boxes: of those only the
/// header and the first 16 payload bytes are read (version, flags and the
/// counts), and the rest of their place in `payload` is left as it was.
/// The boxes walked into are trak, mdia, minf, stbl and edts; a child that
/// the box walk refuses ends the walk of its parent, whose remaining bytes
/// are then read whole. A box tree of too many boxes is read whole. Fails
/// with "can not find the moov box" when a read comes up short.
Result<void> read_moov_for_timing(const ByteSource& file, uint64_t offset, uint64_t size,
                                  TableVector<uint8_t>& payload);

}  // namespace mirla::mp4
