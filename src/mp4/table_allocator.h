#pragma once

// Memory for the large tables of the MP4 reader (the moov read buffer, the
// per-sample and per-chunk tables of the movie cache).
//
// Two things make fresh memory expensive here: every 4 KiB page costs a
// fault when first written (tens of microseconds each on some virtual
// machines, so a few MiB of new pages outweigh the whole parse), and a
// mapping marked for transparent huge pages may stall in direct compaction.
// So the tables take plain heap blocks of exactly the size they need, which
// reuse the blocks of freed movies, and a large block's pages are mapped in
// with one call before it is written (prefault_for_writing) instead of one
// fault each. Elements are default-initialised: a table of n values is
// allocated and then written once, not zero-filled first.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/prefault.h"

namespace mirla::mp4 {

template <typename T>
class TableAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = TableAllocator<U>;
  };

  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    T* p = std::allocator<T>::allocate(n);
    prefault_for_writing(p, n * sizeof(T));
    return p;
  }

  /// Default-initialises (for the trivial types of the tables: leaves the
  /// bytes as they are) instead of value-initialising.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const TableAllocator<U>&) const noexcept {
    return true;
  }
};

/// A table of the MP4 reader. `TableVector<T> v(n)` leaves its n values
/// unset: write every one of them before reading any.
template <typename T>
using TableVector = std::vector<T, TableAllocator<T>>;

}  // namespace mirla::mp4
