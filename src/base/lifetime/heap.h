// The allocator set-up of a process that runs one command.
#pragma once

#include <cstddef>

namespace drovan::lifetime {

// Sets up malloc for a process that runs one command and then ends: one
// arena, a heap that grows in large steps and is not trimmed, and the first
// `huge_region` bytes of the heap backed by transparent huge pages where
// the system offers them on request. A large flow allocates a few hundred
// thousand small blocks; on 4 KiB pages every one of those pages costs a
// page fault, which is about half of a go2json run's time. The region
// costs address space only until it is used; it is sized so that the heap
// of a flow of 50,000 nodes (close to 300 MB at its peak) stays inside it,
// since the part of a heap beyond the region is cleared a 4 KiB page at a
// time. Call it first thing in main, before any thread starts.
void SetUpCommandHeap(std::size_t huge_region = std::size_t{512} << 20);

}  // namespace drovan::lifetime
