#pragma once

// Memory for the large per-sample tables of the movie cache. A two-hour movie
// has several MiB of tables; filled in 4 KiB pages they cost a page fault per
// page, which on virtual machines outweighs the whole parse. So:
//  - the tables of one movie are carved from one arena, a single mapping
//    aligned to 2 MiB and marked for transparent huge pages (one fault per
//    2 MiB where the kernel grants them, ordinary pages otherwise);
//  - other blocks of 2 MiB and more get such a mapping of their own;
//  - smaller blocks come from operator new.
// An arena is released when the last table carved from it is gone.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace mirla::mp4 {

namespace table_memory {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kPage = 4096;

inline size_t mapped_size(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

/// A 2 MiB aligned mapping of `bytes` (rounded up to pages), advised for
/// huge pages; throws std::bad_alloc when the system refuses.
inline void* map_huge(size_t bytes) {
  const size_t size = mapped_size(bytes);
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > base) ::munmap(raw, aligned - base);
  const uintptr_t end = base + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void* allocate(size_t bytes) { return bytes < kHugePage ? ::operator new(bytes) : map_huge(bytes); }

inline void deallocate(void* p, size_t bytes) {
  if (bytes < kHugePage) {
    ::operator delete(p);
  } else {
    ::munmap(p, mapped_size(bytes));
  }
}

/// One mapping handed out front to back; blocks are never reused.
class Arena {
 public:
  explicit Arena(size_t bytes) : base_(static_cast<uint8_t*>(map_huge(bytes))), size_(bytes) {}
  ~Arena() { ::munmap(base_, mapped_size(size_)); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// A block, or nullptr when the rest of the arena is too small.
  void* take(size_t bytes, size_t align) {
    const size_t start = (used_ + align - 1) & ~(align - 1);
    if (start > size_ || bytes > size_ - start) return nullptr;
    used_ = start + bytes;
    return base_ + start;
  }
  size_t size() const { return size_; }
  size_t used() const { return used_; }
  bool owns(const void* p) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= base_ && b < base_ + size_;
  }

 private:
  uint8_t* base_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace table_memory

/// Allocator of the cache tables: from its arena while the arena has room,
/// otherwise as described above. Copies of a table never share its arena.
template <typename T>
class TableAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;

  TableAllocator() = default;
  explicit TableAllocator(std::shared_ptr<table_memory::Arena> arena) : arena_(std::move(arena)) {}
  template <typename U>
  TableAllocator(const TableAllocator<U>& other) : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (arena_) {
      if (void* p = arena_->take(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
    }
    return static_cast<T*>(table_memory::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (arena_ && arena_->owns(p)) return;  // released with the arena
    table_memory::deallocate(p, n * sizeof(T));
  }
  TableAllocator select_on_container_copy_construction() const { return TableAllocator(); }

  const std::shared_ptr<table_memory::Arena>& arena() const { return arena_; }
  template <typename U>
  bool operator==(const TableAllocator<U>& other) const {
    return arena_ == other.arena();
  }

 private:
  std::shared_ptr<table_memory::Arena> arena_;
};

/// A table of the movie cache.
template <typename T>
using TableVector = std::vector<T, TableAllocator<T>>;

}  // namespace mirla::mp4
