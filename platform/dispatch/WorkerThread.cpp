#include "platform/dispatch/WorkerThread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dispatch {

namespace {

// The system keeps a thread's name to 15 characters and the terminating zero.
constexpr size_t kThreadNameLength = 15;

struct Worker {
  std::string name;
  std::thread thread;
  std::function<void()> stop;
  bool running = true;
};

// Every worker thread whose body runs, and once the quit has begun, those not yet joined. Never
// destroyed: a thread may end during exit.
struct Workers {
  std::mutex mutex;               // guards the fields below
  std::condition_variable ended;  // a body returned
  std::map<uint64_t, Worker> all;
  uint64_t next = 1;
  bool stopped = false;  // the quit has begun: no thread starts any more

  // Requires the mutex. The threads whose bodies have returned since the quit began, taken off the
  // list to be joined (outside the mutex: a thread takes it once more as it ends).
  std::vector<std::thread> takeEnded() {
    std::vector<std::thread> ended;
    for (auto it = all.begin(); it != all.end();) {
      if (it->second.running) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->second.thread));
      it = all.erase(it);
    }
    return ended;
  }
};

Workers& workers() {
  static auto* const instance = new Workers;
  return *instance;
}

void joinAll(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

// On the worker's thread, once its body has returned and released its captures.
void bodyReturned(uint64_t id) {
  auto& shared = workers();
  std::function<void()> stop;  // its captures go outside the mutex
  std::lock_guard lock(shared.mutex);
  auto found = shared.all.find(id);
  if (found == shared.all.end()) return;  // left behind by a quit past its deadline
  stop = std::move(found->second.stop);
  if (!shared.stopped) {
    // Nobody is left to join it before the quit, and it runs nothing of ours any more: it lets
    // itself go (a program that never quits would otherwise end with threads never joined).
    found->second.thread.detach();
    shared.all.erase(found);
    return;
  }
  found->second.running = false;
  shared.ended.notify_all();
}

}  // namespace

bool startWorkerThread(std::string name, std::function<void()> body, std::function<void()> stop) {
  // Such a thread may still run as exit begins, when no library may be loaded any more.
  detail::closeGateAtExit();
  auto& shared = workers();
  bool started = false;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.stopped) {
      const uint64_t id = shared.next++;
      auto& worker = shared.all[id];
      worker.name = name;
      worker.stop = std::move(stop);
      try {
        // Made under the mutex: the thread's end, which takes it, finds the thread listed.
        worker.thread = std::thread([id, name = name.substr(0, kThreadNameLength), body = std::move(body)]() mutable {
          ::pthread_setname_np(::pthread_self(), name.c_str());
          body();
          body = nullptr;
          bodyReturned(id);
        });
        started = true;
      } catch (const std::system_error&) {
        shared.all.erase(id);
      }
    }
  }
  return started;
}

std::vector<std::string> detail::stopWorkerThreads(Deadline deadline) {
  auto& shared = workers();
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(shared.mutex);
    shared.stopped = true;
    for (auto& [id, worker] : shared.all) {
      if (worker.running && worker.stop) stops.push_back(worker.stop);
    }
  }
  // Outside the mutex: a stop may wake a body that ends at once, which takes it.
  for (auto& stop : stops) stop();
  stops.clear();

  std::vector<std::string> late;
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(shared.mutex);
    shared.ended.wait_until(lock, deadline, [&] {
      for (const auto& [id, worker] : shared.all) {
        if (worker.running) return false;
      }
      return true;
    });
    ended = shared.takeEnded();
    for (auto& [id, worker] : shared.all) {
      late.push_back(worker.name);
      worker.thread.detach();
    }
    shared.all.clear();
  }
  joinAll(ended);
  return late;
}

}  // namespace dispatch
