#pragma once

#include <functional>

namespace dispatch {

// Work that must not begin once the program has begun to exit. Exit runs every library's
// finalizers while workers may still run blocks (they are detached, never joined), and some work
// is unsafe beside that: a library loaded then runs the initializers of dependencies that were
// already finalized, and some abort on it.
//
// Runs `work` and returns true unless exit has begun; then returns false and runs nothing. Exit
// waits for work that is running. Any thread.
bool runUnlessExiting(const std::function<void()>& work);

// Closes the gate as exit begins. Called as the threads that can run beside exit start (the pools'
// workers, the delay thread, the I/O threads): an exit handler registered once the program runs
// comes before the libraries' finalizers, and nothing runs beside exit before such a thread does.
// Later calls do nothing. Any thread.
void closeAtExit();

namespace detail {
// What the exit handler does. For tests, in a process of their own.
void closeExitGate();
}  // namespace detail

}  // namespace dispatch
