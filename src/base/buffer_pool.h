#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace mirla {

/// Keeps large byte buffers alive between requests, so that building and
/// sending a segment reuses memory that is already mapped instead of
/// faulting in fresh pages every time. Small buffers are not kept.
class BufferPool {
 public:
  BufferPool(size_t max_buffers, size_t min_capacity) : max_buffers_(max_buffers), min_capacity_(min_capacity) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  /// An empty buffer, with the capacity of a recycled one when there is one.
  std::string acquire() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::string s = std::move(free_.back());
    free_.pop_back();
    s.clear();
    return s;
  }

  /// Hands a buffer back after its content has been sent.
  void recycle(std::string&& s) {
    if (s.capacity() < min_capacity_) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < max_buffers_) free_.push_back(std::move(s));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;
  size_t max_buffers_;
  size_t min_capacity_;
};

}  // namespace mirla
