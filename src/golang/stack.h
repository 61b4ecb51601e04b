// Running deeply recursive work (parsing, printing) on a thread with a
// stack large enough for the parser's nesting limit.
#pragma once

#include <functional>

namespace drovan::golang {

// Runs fn to completion on a helper thread with a large stack (falls back
// to the calling thread if no thread can be made) and returns afterwards.
// Exceptions thrown by fn are rethrown here.
void RunWithLargeStack(const std::function<void()>& fn);

}  // namespace drovan::golang
