#include "platform/dispatch/Shutdown.h"

#include "platform/dispatch/WorkerThread.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace dispatch {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Gate {
  std::mutex mutex;  // held by work that runs, and by the closing
  bool closed = false;
};

// Never destroyed: threads may pass it during exit.
Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

struct Hook {
  std::string name;
  std::function<bool(Deadline)> run;
};

constexpr size_t kStages = 2;

struct Quit {
  std::mutex mutex;  // guards the fields below
  std::array<std::vector<Hook>, kStages> hooks;
  bool begun = false;
  // Stages whose hooks have been taken to run; a hook added to one of them runs at once.
  size_t stagesReached = 0;
};

// Never destroyed: a layer may add a hook during exit.
Quit& quit() {
  static Quit* const instance = new Quit;
  return *instance;
}

size_t indexOf(ShutdownStage stage) {
  return static_cast<size_t>(stage);
}

}  // namespace

void addShutdownHook(ShutdownStage stage, std::string name, std::function<bool(Deadline)> hook) {
  // A layer that needs a hook has threads or pending writes that may still run when exit begins.
  detail::closeGateAtExit();
  auto& shared = quit();
  {
    std::lock_guard lock(shared.mutex);
    if (indexOf(stage) >= shared.stagesReached) {
      shared.hooks[indexOf(stage)].push_back(Hook{std::move(name), std::move(hook)});
      return;
    }
  }
  hook(SteadyClock::now());
}

std::vector<std::string> shutdown(double seconds) {
  const Deadline deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                     std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0)));
  auto& shared = quit();
  {
    std::lock_guard lock(shared.mutex);
    if (std::exchange(shared.begun, true)) return {};
  }
  std::vector<std::string> late;
  detail::closeGate();
  for (auto& name : detail::stopWorkerThreads(deadline)) late.push_back(std::move(name));
  if (!detail::stopBackgroundQueues(deadline)) late.emplace_back("background work");
  for (size_t stage = 0; stage < kStages; ++stage) {
    std::vector<Hook> hooks;
    {
      std::lock_guard lock(shared.mutex);
      hooks.swap(shared.hooks[stage]);
      shared.stagesReached = stage + 1;
    }
    for (auto& hook : hooks) {
      if (!hook.run(deadline)) late.push_back(hook.name);
    }
  }
  return late;
}

bool runUnlessExiting(const std::function<void()>& work) {
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  if (shared.closed) return false;
  work();
  return true;
}

namespace detail {

void closeGateAtExit() {
  static const bool registered = [] {
    gate();
    return std::atexit(closeGate) == 0;
  }();
  (void)registered;
}

void closeGate() {
  Gate& shared = gate();
  std::lock_guard lock(shared.mutex);
  shared.closed = true;
}

}  // namespace detail

}  // namespace dispatch
