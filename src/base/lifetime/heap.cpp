#include "base/lifetime/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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
  if (huge_region == 0) {
    mallopt(M_TOP_PAD, 16 << 20);
    return;
  }
  // Freed memory stays in the heap: the region set up below must not be
  // given back when it is freed, and a command ends soon anyway.
  const std::size_t trim = std::min<std::size_t>(huge_region * 2, INT32_MAX);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(trim));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
  // Grow the heap by the whole region with one request larger than the
  // free space left at its top (the top pad sizes the step), mark the
  // region for huge pages, and hand it back as free space. Nothing of the
  // region may be touched before it is marked: a 2 MiB range that already
  // holds one 4 KiB page is never given a huge page, so each of its pages
  // would cost a fault of its own. The request writes only its own header
  // and the header of the top chunk after it; the region starts past both.
  constexpr std::size_t kProbe = std::size_t{1} << 20;
  mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(huge_region, INT32_MAX)));
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* probe = malloc(kProbe);
  mallopt(M_TOP_PAD, 16 << 20);
  if (probe == nullptr) return;
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t touched = std::max(start, reinterpret_cast<std::uintptr_t>(probe) + kProbe + 4096);
  const std::uintptr_t from = (touched + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = end & ~(kHugePage - 1);
  if (to <= from) {
    free(probe);
    return;
  }
  // Fails harmlessly where huge pages are off or unknown.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // The probe goes back to the top chunk. What lies below the region is
  // then claimed for good by one block that is never touched, so that the
  // blocks handed out from here on come from the region, not from the
  // 4 KiB pages below it. A block's chunk starts 16 bytes before it.
  free(probe);
  static void* below[2];
  below[0] = malloc(16);
  const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(below[0]) + 16;
  if (next < from && from - next >= 64 << 10) {
    below[1] = malloc(from - next - 8);
    if (reinterpret_cast<std::uintptr_t>(below[1]) != next + 16) {
      // Served from elsewhere: no use keeping it.
      free(below[1]);
      below[1] = nullptr;
    }
  }
}

}  // namespace drovan::lifetime
