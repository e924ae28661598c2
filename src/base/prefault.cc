#include "base/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mirla {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

// Below this a call costs about what the faults it spares do.
constexpr size_t kMinPages = 3;

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

void prefault_for_writing(void* data, size_t bytes) {
  const size_t page = page_size();
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= first || (end - first) / page < kMinPages) return;
  // Fails on kernels without MADV_POPULATE_WRITE: the pages then fault as
  // they are written, as they always did.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace mirla
