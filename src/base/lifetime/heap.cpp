#include "base/lifetime/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace drovan::lifetime {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// glibc's largest threshold for serving a request from the heap rather
// than from a mapping of its own.
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;

}  // namespace

void SetUpCommandHeap(std::size_t huge_region) {
  // Scripts run on a helper thread with a large stack. With one malloc
  // arena its allocations come from the main heap, which grows through brk
  // in steps of the top pad, instead of from a thread arena that grows by
  // one mprotect call per page.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 16 << 20);
  if (huge_region == 0) return;
  // Freed memory stays in the heap: the region set up below must not be
  // given back when it is freed, and a command ends soon anyway.
  const std::size_t trim = std::min<std::size_t>(huge_region * 2, INT32_MAX);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(trim));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  // Grow the heap by the region at once (blocks below the mmap threshold
  // come from brk, one after another), mark it for huge pages, and hand it
  // back to malloc as free space. Nothing of it is touched but the block
  // headers, so it costs no memory until it is used.
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::vector<void*> blocks;
  blocks.reserve(huge_region / (kMmapThreshold / 2) + 1);
  for (std::size_t got = 0; got < huge_region; got += kMmapThreshold / 2) {
    void* p = malloc(kMmapThreshold / 2);
    if (p == nullptr) break;
    blocks.push_back(p);
  }
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) {
    // Fails harmlessly where huge pages are off or unknown.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  for (void* p : blocks) free(p);
}

}  // namespace drovan::lifetime
