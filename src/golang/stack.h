// Running deeply recursive work (parsing, printing) on a thread with a
// stack large enough for the parser's nesting limit.
#pragma once

#include <cstddef>
#include <functional>

namespace drovan::golang {

// Runs fn to completion with at least `stack_needed` bytes of stack: on the
// calling thread when its stack has that much room left, else on a
// long-lived helper thread with a large stack (callers from several threads
// take turns; fn runs directly when already on that thread or when no
// thread can be made). Exceptions thrown by fn are rethrown here.
void RunWithStack(size_t stack_needed, const std::function<void()>& fn);

}  // namespace drovan::golang
