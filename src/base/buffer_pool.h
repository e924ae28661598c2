#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace mirla {

/// Keeps large byte buffers alive between requests, so that building and
/// sending a segment reuses memory that is already mapped instead of
/// faulting in fresh pages every time. Small buffers are not kept, and
/// neither are outsized ones nor more than a byte budget in total: after a
/// burst of large responses the memory goes back instead of staying pooled.
class BufferPool {
 public:
  static constexpr size_t kDefaultMaxCapacity = size_t{4} << 20;
  static constexpr size_t kDefaultMaxIdleBytes = size_t{64} << 20;

  /// Keeps at most `max_buffers` buffers with a capacity from `min_capacity`
  /// to `max_capacity`, together at most `max_idle_bytes`.
  BufferPool(size_t max_buffers, size_t min_capacity, size_t max_capacity = kDefaultMaxCapacity,
             size_t max_idle_bytes = kDefaultMaxIdleBytes)
      : max_buffers_(max_buffers),
        min_capacity_(min_capacity),
        max_capacity_(max_capacity),
        max_idle_bytes_(max_idle_bytes) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  /// An empty buffer, with the capacity of a recycled one when there is one.
  std::string acquire() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::string s = std::move(free_.back());
    free_.pop_back();
    idle_bytes_ -= s.capacity();
    s.clear();
    return s;
  }

  /// Hands a buffer back after its content has been sent; one the pool does
  /// not keep is freed here.
  void recycle(std::string s) {
    const size_t capacity = s.capacity();
    if (capacity < min_capacity_ || capacity > max_capacity_) return;
    std::lock_guard lock(mutex_);
    if (free_.size() >= max_buffers_ || idle_bytes_ + capacity > max_idle_bytes_) return;
    idle_bytes_ += capacity;
    free_.push_back(std::move(s));
  }

  /// Capacity held by the buffers waiting for reuse.
  size_t idle_bytes() {
    std::lock_guard lock(mutex_);
    return idle_bytes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;
  size_t idle_bytes_ = 0;
  const size_t max_buffers_;
  const size_t min_capacity_;
  const size_t max_capacity_;
  const size_t max_idle_bytes_;
};

}  // namespace mirla
