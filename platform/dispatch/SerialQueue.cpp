#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/Shutdown.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dispatch {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A worker's wake-up: the word a waker sets and the worker sleeps on, with a futex. Unlike a
// condition variable's signal, which may wait for earlier waiters to wake before it returns, a
// wake never waits: it is given from the main thread, one per thumbnail as a screen of them is
// asked for.
class WakeWord {
 public:
  // Set and clear under the lock that also guards the waiter's state, so that the waiter, holding
  // it, knows for sure whether it was set; wake() may follow outside the lock.
  void clear() { word_.store(0, std::memory_order_relaxed); }
  void set() { word_.store(1, std::memory_order_release); }
  bool isSet() const { return word_.load(std::memory_order_acquire) != 0; }

  void wake() { ::syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

  // Until set, or until the deadline.
  void waitUntil(SteadyClock::time_point deadline) {
    for (;;) {
      if (isSet()) return;
      const auto left = deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timespec timeout{};
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
      // Returns at once when the word is no longer 0; woken, interrupted or timed out, look again.
      ::syscall(SYS_futex, address(), FUTEX_WAIT_PRIVATE, 0, &timeout, nullptr, 0);
    }
  }

 private:
  uint32_t* address() { return reinterpret_cast<uint32_t*>(&word_); }

  std::atomic<uint32_t> word_{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
};

// Worker threads. The shared pool serves every serial queue and the normal global queue: first in,
// first out, threads added while all are busy (serial queues run blocking requests) up to a cap.
// The lower-priority pool serves the low global queue: one thread per processor (up to 8) at a
// lower priority, newest block first. Its work is a screenful of thumbnails, which the user waits
// for as the screen opens: half the processors made them in about twice the time; at the lower
// priority, and as batch work that does not take the processor from the thread that woke it, they
// still give way to the main thread. Idle threads leave after a while, and at once once the program
// quits. Pools live for the whole process: detached workers may still use them during exit.
//
// A block given while a worker is idle goes straight to that worker, which wakes with it in hand:
// neither the giver nor the worker waits for the other to pass the pool's lock.
class Pool {
 public:
  struct Policy {
    size_t maxThreads = 0;
    bool newestFirst = false;
    int nice = 0;  // added to the main thread's priority for a worker when it starts; 0 leaves it
  };

  static Pool& shared() {
    static Pool* pool = new Pool({kMaxSharedThreads, false, 0});
    return *pool;
  }

  static Pool& lowPriority() {
    static Pool* pool =
        new Pool({std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLowThreads), true, kLowNice});
    return *pool;
  }

  // Every pool: blocks of one may wait for another's, so each is idle only when all are.
  static bool waitUntilAllIdle(double seconds) {
    return waitUntilAllIdle(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                     std::chrono::duration<double>(std::max(0.0, seconds))));
  }

  static bool waitUntilAllIdle(SteadyClock::time_point deadline) {
    // A block of one pool may submit to the other; a second look catches that hand-over.
    for (int pass = 0; pass < 2; ++pass) {
      for (Pool* pool : {&shared(), &lowPriority()}) {
        if (!pool->waitUntilIdle(deadline)) return false;
      }
    }
    return true;
  }

  void submit(std::function<void()> job) {
    std::shared_ptr<Worker> idle;
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The one idle the shortest time: its stack and caches are the warmest.
        idle = std::move(idle_.back());
        idle_.pop_back();
        idle->job = std::move(job);
        idle->wake.set();
      } else {
        jobs_.push_back(std::move(job));
        // Threads on their way take queued blocks first; one more only for a block none will take.
        start = jobs_.size() > starting_ && threads_ < policy_.maxThreads;
        if (start) {
          ++threads_;
          ++starting_;
        }
      }
    }
    // Outside the lock: a worker woken while the lock is still held would at once sleep again on
    // it, and a thread's start is slow.
    if (idle) idle->wake.wake();
    if (start) {
      detail::closeGateAtExit();
      std::thread([this] { work(); }).detach();
    }
  }

  size_t maxThreads() const { return policy_.maxThreads; }

  // The quit: idle workers leave now, and from now on a worker leaves as soon as it runs out of
  // blocks. True when none is left by the deadline.
  bool letWorkersGo(SteadyClock::time_point deadline) {
    std::vector<std::shared_ptr<Worker>> idle;
    std::unique_lock lock(mutex_);
    leaving_ = true;
    idle.swap(idle_);
    // Handed no block: the worker leaves.
    for (auto& worker : idle) worker->wake.set();
    lock.unlock();
    for (auto& worker : idle) worker->wake.wake();
    lock.lock();
    return leftCv_.wait_until(lock, deadline, [this] { return threads_ == 0; });
  }

 private:
  static constexpr size_t kMaxSharedThreads = 128;
  static constexpr size_t kMaxLowThreads = 8;
  // Below the main thread's (0), above a batch job's (19).
  static constexpr int kLowNice = 5;
  static constexpr auto kIdleExit = std::chrono::seconds(20);

  // An idle worker, waiting for its wake; the block it is handed comes with it.
  struct Worker {
    WakeWord wake;
    std::function<void()> job;
  };

  explicit Pool(Policy policy) : policy_(policy) {}

  // Below the main thread's priority by the policy's nice, whatever the process was started at
  // (a worker inherits the priority of the thread that started it, which may be another worker),
  // and as batch work: woken, it waits for its turn instead of taking the processor from the
  // thread that runs there, the main thread giving out a screen of blocks one by one.
  void lowerPriority() const {
    sched_param param{};
    ::sched_setscheduler(0, SCHED_BATCH, &param);
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::clamp(base + policy_.nice, -20, 19));
  }

  bool waitUntilIdle(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idleCv_.wait_until(lock, deadline, [this] { return jobs_.empty() && idle_.size() == threads_; });
  }

  // Requires the lock. The next queued block, by the policy's order.
  std::function<void()> takeQueued() {
    std::function<void()> job;
    if (policy_.newestFirst) {
      job = std::move(jobs_.back());
      jobs_.pop_back();
    } else {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    return job;
  }

  void work() {
    if (policy_.nice != 0) lowerPriority();
    const auto self = std::make_shared<Worker>();
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      std::function<void()> job;
      if (!jobs_.empty()) {
        job = takeQueued();
      } else if (leaving_) {
        leave();
        return;
      } else {
        self->wake.clear();
        idle_.push_back(self);
        idleCv_.notify_all();
        lock.unlock();
        self->wake.waitUntil(SteadyClock::now() + kIdleExit);
        lock.lock();
        if (!self->wake.isSet()) {
          // Nobody took this worker off the idle list: it leaves.
          idle_.erase(std::find(idle_.begin(), idle_.end(), self));
          leave();
          return;
        }
        // Handed a block, by a giver that took this worker off the idle list under the lock; or
        // none, by the quit.
        if (!self->job) {
          leave();
          return;
        }
        job = std::move(self->job);
      }
      lock.unlock();
      job();
      job = nullptr;  // captures are released outside the lock
      lock.lock();
    }
  }

  // Requires the lock; the worker is on no list.
  void leave() {
    --threads_;
    idleCv_.notify_all();
    if (threads_ == 0) leftCv_.notify_all();
  }

  const Policy policy_;
  std::mutex mutex_;
  std::condition_variable idleCv_;          // a worker ran out of jobs, or left
  std::condition_variable leftCv_;          // the last worker left
  bool leaving_ = false;                    // the program quits: workers do not wait for more blocks
  std::deque<std::function<void()>> jobs_;  // blocks given while no worker was idle
  std::vector<std::shared_ptr<Worker>> idle_;
  size_t threads_ = 0;
  size_t starting_ = 0;  // threads started that have not yet taken the lock
};

// One thread that holds delayed work for the background queues and hands each item to its queue
// when due (real clock).
class DelayThread {
 public:
  static DelayThread& shared() {
    static DelayThread* thread = new DelayThread;
    return *thread;
  }

  // Dropped once the program quits: nothing runs it any more.
  void schedule(double seconds, std::function<void()> submit) {
    auto delay =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)));
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (!thread_.joinable()) {
      detail::closeGateAtExit();
      thread_ = std::thread([this] { work(); });
    }
    items_.emplace(std::make_pair(SteadyClock::now() + delay, sequence_++), std::move(submit));
    cv_.notify_one();
  }

  // The quit: work not yet due is dropped and the thread leaves. Its hand-over to a queue is
  // short, so the join is too.
  void stop() {
    std::map<std::pair<SteadyClock::time_point, uint64_t>, std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(items_);
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    // The items' captures go outside the lock: a captured object may schedule work as it goes.
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return;
      if (items_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto due = items_.begin()->first.first;
      if (SteadyClock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto submit = std::move(items_.begin()->second);
      items_.erase(items_.begin());
      lock.unlock();
      submit();
      submit = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::pair<SteadyClock::time_point, uint64_t>, std::function<void()>> items_;
  uint64_t sequence_ = 0;
  bool stopped_ = false;
  std::thread thread_;  // joined by stop(); the object is never destroyed
};

}  // namespace

struct detail::SerialQueueState {
  std::string label;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  // A drain or an inline sync is running this queue's work. Written under the mutex; read without
  // it only by a caller watching for the queue to become idle. Outside the mutex, queued tasks
  // always have a drain: the queue is busy exactly while it is owned.
  std::atomic<bool> owned = false;
  // Callers of asyncOrInline waiting for the queue to become idle, woken when it does.
  std::condition_variable idle;
  size_t idleWaiters = 0;
  // A caller gave up waiting for the block that runs now: later callers queue at once instead of
  // waiting for it too, until that block has ended.
  bool heldLong = false;

  // Requires the mutex.
  bool busy() const { return owned || !tasks.empty(); }
};

namespace {

// The queues whose blocks the calling thread is inside, innermost last.
thread_local std::vector<const detail::SerialQueueState*> tCurrentQueues;

struct CurrentQueueScope {
  explicit CurrentQueueScope(const detail::SerialQueueState* state) { tCurrentQueues.push_back(state); }
  ~CurrentQueueScope() { tCurrentQueues.pop_back(); }
};

// `lock` holds state.mutex, and the queue is owned with no task left. Lets the queue go idle and
// wakes a caller waiting for that, after unlocking: woken under the lock, it would at once sleep
// again on the mutex.
void letGo(detail::SerialQueueState& state, std::unique_lock<std::mutex>& lock) {
  state.owned = false;
  state.heldLong = false;
  const bool wake = state.idleWaiters > 0;
  lock.unlock();
  if (wake) state.idle.notify_one();
}

void drain(const std::shared_ptr<detail::SerialQueueState>& state) {
  CurrentQueueScope scope(state.get());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      // The block a caller gave up waiting for (if any) has ended: the next may be short.
      state->heldLong = false;
      // An emptied queue gives its worker back at once: the next block starts a drain of its own.
      if (state->tasks.empty()) {
        letGo(*state, lock);
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
}

// Requires state->mutex held. Starts a drain unless one owns the queue.
void startDrainIfIdle(const std::shared_ptr<detail::SerialQueueState>& state) {
  if (state->owned || state->tasks.empty()) return;
  state->owned = true;
  Pool::shared().submit([state] { drain(state); });
}

// Watches, without the mutex, for the queue to be let go, for at most `limit`. Most blocks on a
// queue that network threads hand their events to are a few microseconds long: waiting for one on
// the condition variable costs a sleep and a wake-up, two system calls and a switch of threads,
// each longer than the block, and while several threads share the queue, nearly every hand-over.
void watchWhileOwned(const detail::SerialQueueState& state, std::chrono::microseconds limit) {
  using Clock = std::chrono::steady_clock;
  constexpr int kChecksBetweenClockReads = 64;
  const auto until = Clock::now() + limit;
  for (;;) {
    for (int i = 0; i < kChecksBetweenClockReads; ++i) {
      if (!state.owned.load(std::memory_order_relaxed)) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (Clock::now() >= until) return;
  }
}

// `lock` holds state->mutex, and the queue is owned by the caller: ends the caller's turn, handing
// what was queued meanwhile to a drain. Unlocks.
void release(const std::shared_ptr<detail::SerialQueueState>& state, std::unique_lock<std::mutex>& lock) {
  if (state->tasks.empty()) {
    letGo(*state, lock);
    return;
  }
  state->owned = false;
  state->heldLong = false;
  startDrainIfIdle(state);
  lock.unlock();
}

void enqueue(const std::shared_ptr<detail::SerialQueueState>& state, std::function<void()> block) {
  std::lock_guard lock(state->mutex);
  state->tasks.push_back(std::move(block));
  startDrainIfIdle(state);
}

struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void signal() {
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_all();
  }
};

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(label), state_(std::make_shared<detail::SerialQueueState>()) {
  state_->label = std::move(label);
}

SerialQueue::~SerialQueue() = default;

std::shared_ptr<SerialQueue> SerialQueue::make(std::string label) {
  return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)));
}

void SerialQueue::async(std::function<void()> block) {
  enqueue(state_, std::move(block));
}

void SerialQueue::asyncOrInline(std::function<void()> block, std::chrono::microseconds maxWait) {
  // The block may release the last reference to this queue.
  const auto state = state_;
  // From a block of this queue the wait could only end by giving up.
  const bool mayWait = !isCurrent();
  {
    std::unique_lock lock(state->mutex);
    std::chrono::steady_clock::time_point giveUp;  // set before the second test can pass
    if (mayWait && state->busy() && !state->heldLong) {
      giveUp = std::chrono::steady_clock::now() + maxWait;
      lock.unlock();
      watchWhileOwned(*state, std::min(maxWait, kInlineWatch));
      lock.lock();
    }
    if (mayWait && state->busy() && !state->heldLong) {
      ++state->idleWaiters;
      const bool idle = state->idle.wait_until(lock, giveUp, [&] { return !state->busy(); });
      --state->idleWaiters;
      if (!idle) state->heldLong = true;
    }
    if (state->busy()) {
      state->tasks.push_back(std::move(block));
      startDrainIfIdle(state);
      return;
    }
    state->owned = true;
  }
  {
    CurrentQueueScope scope(state.get());
    block();
    block = nullptr;  // its captures go while the queue is still held
  }
  std::unique_lock lock(state->mutex);
  release(state, lock);
}

size_t SerialQueue::waitingCallers() const {
  std::lock_guard lock(state_->mutex);
  return state_->idleWaiters;
}

void SerialQueue::sync(const std::function<void()>& block) {
  if (isCurrent()) {
    std::fprintf(stderr, "dispatch: sync onto serial queue \"%s\" from itself\n", label_.c_str());
    std::abort();
  }
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->owned && state_->tasks.empty()) {
      // Idle: run on the calling thread, as the queue's only user for now.
      state_->owned = true;
      lock.unlock();
      {
        CurrentQueueScope scope(state_.get());
        block();
      }
      lock.lock();
      release(state_, lock);
      return;
    }
  }
  auto completion = std::make_shared<Completion>();
  enqueue(state_, [&block, completion] {
    block();
    completion->signal();
  });
  std::unique_lock lock(completion->mutex);
  completion->cv.wait(lock, [&] { return completion->done; });
}

bool SerialQueue::syncFor(std::function<void()> block, double seconds) {
  if (isCurrent()) {
    std::fprintf(stderr, "dispatch: sync onto serial queue \"%s\" from itself\n", label_.c_str());
    std::abort();
  }
  auto completion = std::make_shared<Completion>();
  enqueue(state_, [block = std::move(block), completion] {
    block();
    completion->signal();
  });
  std::unique_lock lock(completion->mutex);
  auto timeout = std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9));
  return completion->cv.wait_for(lock, timeout, [&] { return completion->done; });
}

WorkItemPtr SerialQueue::after(double seconds, std::function<void()> block) {
  auto item = std::make_shared<WorkItem>(std::move(block));
  DelayThread::shared().schedule(seconds, [state = state_, item] {
    if (!item->isCancelled()) enqueue(state, [item] { item->perform(); });
  });
  return item;
}

bool SerialQueue::isCurrent() const {
  return std::find(tCurrentQueues.begin(), tCurrentQueues.end(), state_.get()) != tCurrentQueues.end();
}

std::string SerialQueue::currentLabel() {
  return tCurrentQueues.empty() ? std::string() : tCurrentQueues.back()->label;
}

namespace {

Pool& poolOf(Priority priority) {
  return priority == Priority::low ? Pool::lowPriority() : Pool::shared();
}

}  // namespace

void GlobalQueue::async(std::function<void()> block) {
  poolOf(priority_).submit(std::move(block));
}

bool GlobalQueue::waitUntilIdle(double seconds) {
  return Pool::waitUntilAllIdle(seconds);
}

size_t GlobalQueue::maxThreads() const {
  return poolOf(priority_).maxThreads();
}

WorkItemPtr GlobalQueue::after(double seconds, std::function<void()> block) {
  auto item = std::make_shared<WorkItem>(std::move(block));
  DelayThread::shared().schedule(seconds, [item, priority = priority_] {
    if (!item->isCancelled()) poolOf(priority).submit([item] { item->perform(); });
  });
  return item;
}

bool detail::stopBackgroundQueues(Deadline deadline) {
  DelayThread::shared().stop();
  const bool idle = Pool::waitUntilAllIdle(deadline);
  // Even past the deadline the idle workers go, and the busy ones once their blocks end.
  bool left = true;
  for (Pool* pool : {&Pool::shared(), &Pool::lowPriority()}) left = pool->letWorkersGo(deadline) && left;
  return idle && left;
}

GlobalQueue& global(Priority priority) {
  static GlobalQueue normal(Priority::normal);
  static GlobalQueue low(Priority::low);
  return priority == Priority::low ? low : normal;
}

}  // namespace dispatch
