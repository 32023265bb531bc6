#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/WorkItem.h"

namespace dispatch {

namespace detail {
struct SerialQueueState;
}

// A serial queue: blocks run one at a time, in submission order, on worker threads of the shared
// pool (or inline, for `sync` on an idle queue). Queues are cheap: they own no thread, so every
// device can have its own.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> make(std::string label);
  ~SerialQueue();

  const std::string& label() const { return label_; }

  // Runs the block later on this queue. Callable from any thread.
  void async(std::function<void()> block);

  // Runs the block on this queue, on the calling thread when the queue is idle (no block running
  // or waiting) or becomes idle within `maxWait`; else later as `async` does. For hand-overs
  // from a thread that is awake anyway, such as a network thread reporting a socket event: a
  // block queued for a worker costs a wake-up of the worker, and the work it hands back to the
  // caller's thread another, where waiting a few microseconds for another caller's short block
  // costs at most one. Once one caller gave up waiting for the work that holds the queue (a
  // block that waits for something), others queue at once until that work is done. Never waits
  // when called from a block of this queue. The block must return promptly, as it holds up its
  // caller; blocks queued meanwhile go to a worker.
  // The default wait is far above a short block's few microseconds, so that a caller gives up only
  // on work that waits for something, and short enough that such work costs a network thread
  // little.
  static constexpr std::chrono::microseconds kInlineWait{1000};
  // The first part of that wait, spent watching the queue rather than asleep until it is woken.
  static constexpr std::chrono::microseconds kInlineWatch{20};
  void asyncOrInline(std::function<void()> block, std::chrono::microseconds maxWait = kInlineWait);

  // How many asyncOrInline callers wait for this queue now. For tests.
  size_t waitingCallers() const;

  // Runs the block on this queue and returns after it ran. Must not be called from a block of the
  // same queue (it would wait for itself; that is a programming error and aborts).
  void sync(const std::function<void()>& block);

  // As `sync`, but gives up waiting after `seconds`; returns false on time-out, in which case the
  // block may still run later. Captures of the block must stay valid (use shared state).
  bool syncFor(std::function<void()> block, double seconds);

  // Runs the block `seconds` from now on this queue (real clock). The item cancels it.
  WorkItemPtr after(double seconds, std::function<void()> block);

  // True when called from a block running on this queue.
  bool isCurrent() const;

  // The label of the serial queue the calling thread runs a block of, or empty.
  static std::string currentLabel();

 private:
  explicit SerialQueue(std::string label);

  std::string label_;
  std::shared_ptr<detail::SerialQueueState> state_;  // shared with pending drains, which outlive a released queue
};

using SerialQueuePtr = std::shared_ptr<SerialQueue>;

// How a global queue serves its blocks.
enum class Priority {
  // First in, first out, on as many threads as there are blocks waiting (up to a large cap): for
  // blocking work somebody waits for as a whole.
  normal,
  // One thread per processor (at most 8) below the main thread's priority, the newest block
  // first: for work asked for piece by piece while the user looks on, such as the thumbnails of a
  // grid being scrolled, where the latest request is the one on screen now and a thread for each
  // would take the processor from the main thread painting the grid.
  low,
};

// A shared concurrent queue for blocking work that needs no ordering.
class GlobalQueue {
 public:
  explicit GlobalQueue(Priority priority) : priority_(priority) {}
  GlobalQueue(const GlobalQueue&) = delete;
  GlobalQueue& operator=(const GlobalQueue&) = delete;

  void async(std::function<void()> block);
  WorkItemPtr after(double seconds, std::function<void()> block);
  // Waits up to `seconds` (real time) until no block of any background queue (serial or global,
  // of either priority) is waiting or running; false on time-out. Delayed blocks not yet due do
  // not count. For tests that must not leave work running when they end.
  bool waitUntilIdle(double seconds);
  // How many of its blocks may run at once.
  size_t maxThreads() const;

 private:
  const Priority priority_;
};

GlobalQueue& global(Priority priority = Priority::normal);

}  // namespace dispatch
