#pragma once

// Fresh memory mapped in ahead of writing.
//
// The first write to each page of fresh memory costs a fault; on some
// virtual machines a fault costs tens of microseconds, so a large block made
// per request (a playlist's text, a movie's tables) can cost more in faults
// than the work that fills it. Mapping the block's pages in with one call
// costs about a microsecond a page.

#include <cstddef>
#include <string>

namespace mirla {

/// Maps in, for writing, every whole page of [data, data + bytes) that is
/// not mapped yet, without changing its contents. Blocks of a page or two
/// are left to fault; so is everything where the kernel cannot do it.
void prefault_for_writing(void* data, size_t bytes);

/// Makes room for `bytes` in `s` (keeping its content), its new pages
/// mapped in.
inline void reserve_prefaulted(std::string& s, size_t bytes) {
  if (s.capacity() >= bytes) return;
  s.reserve(bytes);
  prefault_for_writing(s.data(), s.capacity());
}

/// An empty string with room for `bytes`, its pages mapped in.
inline std::string prefaulted_buffer(size_t bytes) {
  std::string s;
  reserve_prefaulted(s, bytes);
  return s;
}

}  // namespace mirla
