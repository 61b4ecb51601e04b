#include "base/lifetime/heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace drovan::lifetime {
namespace {

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The first mapping marked for huge pages, as [from, to), or {0, 0}.
std::pair<std::uintptr_t, std::uintptr_t> HugePageMapping() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::uintptr_t from = 0, to = 0;
  while (std::getline(in, line)) {
    std::uintptr_t a = 0, b = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> a >> dash >> b && dash == '-') {
      from = a;
      to = b;
      continue;
    }
    if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) return {from, to};
  }
  return {0, 0};
}

// How many pages of [from, to) are in memory.
long ResidentPages(std::uintptr_t from, std::uintptr_t to) {
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return -1;
  long n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// The VmFlags line of the mapping that holds `p`, or "" when none does.
std::string FlagsOfMappingHolding(const void* p) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = addr >= from && addr < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnMalloc = false;
#else
constexpr bool kOwnMalloc = true;
#endif

// One process per test (the set-up is process-wide): the region is marked
// for huge pages, costs no memory until used, and serves allocations.
TEST(CommandHeap, MarksItsRegionForHugePagesWithoutTouchingIt) {
  if (!kOwnMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces malloc";
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) GTEST_SKIP() << "no transparent huge pages";
  const long before = ResidentKiB();
  SetUpCommandHeap(std::size_t{64} << 20);
  const long after = ResidentKiB();
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << "setting up the region touched its memory";
  // Nothing past the region's first 2 MiB (where the free space begins)
  // may be in memory before it is used: a 2 MiB range already holding a
  // 4 KiB page would never get a huge page.
  const auto [from, to] = HugePageMapping();
  ASSERT_LT(from + (std::uintptr_t{2} << 20), to) << "no mapping is marked for huge pages";
  EXPECT_EQ(ResidentPages(from + (std::uintptr_t{2} << 20), to), 0);

  // Requests are served from free space below the region first; the end
  // of one of 8 MiB can only lie in the region.
  constexpr std::size_t kSize = std::size_t{8} << 20;
  char* block = static_cast<char*>(malloc(kSize));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  const char* last = block + kSize - 1;
  EXPECT_NE(FlagsOfMappingHolding(last).find(" hg"), std::string::npos) << FlagsOfMappingHolding(last);
  free(block);
}

// The default region holds the heap of a large flow at its peak: blocks
// adding up to 320 MB, each small enough to come from the heap, all lie in
// memory marked for huge pages.
TEST(CommandHeap, DefaultRegionHoldsTheHeapOfALargeFlow) {
  if (!kOwnMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces malloc";
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) GTEST_SKIP() << "no transparent huge pages";
  SetUpCommandHeap();
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<void*> blocks;
  for (int i = 0; i < 320; ++i) {
    blocks.push_back(malloc(kBlock));
    ASSERT_NE(blocks.back(), nullptr);
  }
  const char* last = static_cast<const char*>(blocks.back()) + kBlock - 1;
  EXPECT_NE(FlagsOfMappingHolding(last).find(" hg"), std::string::npos) << FlagsOfMappingHolding(last);
  for (void* b : blocks) free(b);
}

}  // namespace
}  // namespace drovan::lifetime
