#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace foundation {

enum class ApplicationState { active, inactive, background };

// Life-cycle notifications, posted on the default centre with no object, on the thread that
// changes the state (the main queue in the app).
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// The running application: its state, the life-cycle notifications and background tasks.
//
// The app starts inactive; the window layer makes it active when the main loop starts, and it stays
// active while it runs, since a desktop process is never suspended. The window layer (and tests)
// report other states with `setState` and the end of the process with `terminate`.
//
// Background tasks: the system grants a desktop process unlimited time, so a task runs until its
// owner ends it; `backgroundTimeRemaining` is effectively infinite unless a test sets it, and only
// tests expire tasks. State reads and background tasks are thread-safe; `setState` and `terminate`
// are called on the main queue.
class Application {
 public:
  using BackgroundTaskId = uint64_t;
  static constexpr BackgroundTaskId invalidBackgroundTask = 0;

  static Application& shared();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  ApplicationState state() const { return state_.load(); }

  // Moves to `state` and posts what the platform posts on the way: leaving active posts
  // will-resign-active, reaching the background did-enter-background, leaving it
  // will-enter-foreground, reaching active did-become-active. The same state posts nothing.
  void setState(ApplicationState state);
  // Posts will-terminate.
  void terminate();

  // Begins a task that keeps the app working in the background. `expirationHandler` runs on the
  // main queue when the system takes the time back; it should end the task.
  BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler);
  // Ends a task; an invalid or unknown id is ignored.
  void endBackgroundTask(BackgroundTaskId id);
  // Seconds the system still grants background tasks.
  double backgroundTimeRemaining() const;
  size_t runningBackgroundTaskCount() const;

  // --- Tests ---
  // Makes `backgroundTimeRemaining` answer `seconds`; absent restores the unlimited answer.
  void setBackgroundTimeRemainingForTesting(std::optional<double> seconds);
  // Queues the expiration handler of every running task on the main queue, as the system does when
  // background time runs out. The tasks stay running until their owners end them.
  void expireBackgroundTasksForTesting();
  // Back to a fresh process: inactive, no tasks, unlimited time. Posts nothing.
  void resetForTesting();

 private:
  Application() = default;

  std::atomic<ApplicationState> state_{ApplicationState::inactive};
  mutable std::mutex mutex_;  // guards the fields below
  std::map<BackgroundTaskId, std::function<void()>> tasks_;
  BackgroundTaskId nextTaskId_ = 1;
  std::optional<double> remainingOverride_;
};

}  // namespace foundation
