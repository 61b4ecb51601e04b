// Large structures left to the end of the process.
//
// Freeing a parsed document or a syntax tree piece by piece costs about as
// much as a good part of building it. When the process ends right after the
// command that built them, the system takes the memory back at once, so the
// program's entry says so and such structures are then kept, unfreed and
// still reachable, until the exit. Everywhere else (tests, benchmarks, a
// command run inside another program) nothing is kept: the caller's object
// is destroyed as usual.
#pragma once

#include <memory>
#include <utility>

namespace drovan::lifetime {

// Called once by the program's entry, before it runs its one command.
void SetProcessEndsAfterCommand();
bool ProcessEndsAfterCommand();

// Holds `object` until the process ends.
void Keep(std::shared_ptr<void> object);

// When the process ends after this command, moves `object` out into a
// holder that is kept until the exit (the moved-from object is left to be
// destroyed cheaply by its owner); otherwise does nothing.
template <class T>
void KeepUntilExit(T& object) {
  if (ProcessEndsAfterCommand()) Keep(std::make_shared<T>(std::move(object)));
}

}  // namespace drovan::lifetime
