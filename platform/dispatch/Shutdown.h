#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dispatch {

// The program's one quit. Background threads (the pools' workers, the delay thread, every layer's
// network threads) and pending writes (the user defaults) end here, once, in one order and within
// one deadline:
//   1. the gate closes: no library is loaded from then on (see runUnlessExiting);
//   2. the threads of their own (startWorkerThread) are asked to stop and joined: their work may
//      still hand blocks to the queues;
//   3. delayed background work not yet due is dropped and the delay thread leaves; the background
//      queues finish the blocks they run and hold; their idle workers leave;
//   4. the hooks of the network stage: every I/O thread stops;
//   5. the hooks of the stores stage: pending changes are written.
// The layers above dispatch cannot be named here, so each adds its part as a hook when it first
// needs one (when its first thread starts, when its store is made).

using Deadline = std::chrono::steady_clock::time_point;

enum class ShutdownStage {
  network,  // after the queues: their blocks may still wait for an answer
  stores,   // last: nothing changes a store any more
};

// `hook` ends its layer's part by `deadline` as far as it can and returns whether it did; `name`
// names it in the quit's answer when it did not. Hooks of a stage run in the order they were added.
// A hook added once the quit has reached its stage runs at once, on the calling thread, with the
// deadline passed. Any thread, a hook's too.
void addShutdownHook(ShutdownStage stage, std::string name, std::function<bool(Deadline deadline)> hook);

// The quit. On the main thread, after the main loop has ended and the screens are gone: blocks
// still running may not wait for the main queue. Returns the names of the steps that did not end
// within `seconds`, empty when all did; the later steps run all the same. A later call does nothing
// and returns nothing.
std::vector<std::string> shutdown(double seconds);

// Work that must not begin once the program quits: exit runs every library's finalizers while a
// thread may still run a block, and a library loaded then runs the initializers of dependencies
// that were already finalized (some abort on it). Runs `work` and returns true unless the gate is
// closed; then returns false and runs nothing. Closing waits for work that is running. Any thread.
//
// The quit closes the gate first. A program that ends without it (a test program) still has the
// gate closed as exit begins, once a background thread has started: that exit handler is
// registered after the libraries' finalizers, so it runs before them.
bool runUnlessExiting(const std::function<void()>& work);

namespace detail {
// Called as a background thread starts (see runUnlessExiting). Any thread.
void closeGateAtExit();
// What exit does then. For tests, in a process of their own.
void closeGate();
// The background queues' part of the quit (SerialQueue.cpp). False when blocks still ran at the
// deadline.
bool stopBackgroundQueues(Deadline deadline);
}  // namespace detail

}  // namespace dispatch
