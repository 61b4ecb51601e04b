// Stacks for work on values as deep as the readers take.
#pragma once

#include <cstddef>

namespace drovan::lifetime {

// Copying, comparing and writing a JSON value as deep as the reader takes
// (10000 levels) is recursive work that needs a few MiB of stack. The
// program gives its command, and every thread it starts, this much,
// whatever stack limit it was started with; only the pages used are
// committed.
inline constexpr std::size_t kDeepValueStack = std::size_t{64} << 20;

// Makes kDeepValueStack the stack size of every thread created from now on
// (std::thread included). Called once by the program's entry.
void SetUpThreadStacks();

}  // namespace drovan::lifetime
