// Running deeply recursive work (parsing, printing) on a thread with a
// stack large enough for the parser's nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace drovan::golang {

// Runs fn to completion with at least `stack_needed` bytes of stack: on the
// calling thread when its stack has that much room left, else on a
// long-lived helper thread with a large stack (callers from several threads
// take turns; fn runs directly when already on that thread or when no
// thread can be made). Exceptions thrown by fn are rethrown here.
void RunWithStack(size_t stack_needed, const std::function<void()>& fn);

// True when fewer than `reserve` bytes of stack are left below the caller
// (false when the thread's stack is unknown): a recursion checks it to stop
// with an error rather than run out of stack.
bool StackShort(size_t reserve);

// The address below which the calling thread's stack is short of
// `reserve` bytes (StackShort(reserve) holds for a frame below it), 0 when
// the thread's stack is unknown. A hot recursion reads it once and
// compares its frame address with it.
uintptr_t StackFloor(size_t reserve);

// Called right before throwing an exception that may unwind a very deep
// recursion. In AddressSanitizer builds it clears the shadow of the calling
// thread's stack from the caller up to the stack's top, which the sanitizer
// does by itself only for the top 64 MiB: past that, the redzones of the
// frames being unwound would stay marked and later calls would be reported
// as overflows. Does nothing in other builds.
void PrepareStackForUnwind();

}  // namespace drovan::golang
