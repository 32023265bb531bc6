// What the toolkit leaves to exit: a library may end the process with exit() from anywhere (Qt does
// when the display goes), while the window's screens are up and other threads still measure text.
// Nothing static may then run the screens' destructors, which lay out bars and measure text.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

using namespace std::chrono_literals;

// An exit that runs nothing slow ends at once; this only bounds a hang.
constexpr auto kExitLimit = 10s;
constexpr int kExitStatus = 1;

// Measures as the fixed-advance measurer does, under a lock that another thread can take and keep:
// a thread in the middle of measuring (a thumbnail's caption, a cell made on a queue) when exit
// comes.
class LockedMeasurer : public graphics::TextMeasurer {
 public:
  graphics::Size measure(const std::string& text, const graphics::Font& font) const override {
    std::lock_guard lock(mutex_);
    return fixed_.measure(text, font);
  }
  double ascent(const graphics::Font& font) const override {
    std::lock_guard lock(mutex_);
    return fixed_.ascent(font);
  }

  // Takes the lock on a thread of its own, which keeps it for the rest of the process.
  void holdOnAnotherThread() {
    std::promise<void> held;
    std::thread([this, &held] {
      mutex_.lock();
      held.set_value();
      while (true) ::pause();
    }).detach();
    held.get_future().wait();
  }

 private:
  mutable std::mutex mutex_;
  graphics::FixedAdvanceTextMeasurer fixed_;
};

// The child's part: a window whose root is a navigation controller with a titled screen and one
// pushed over it, laid out (the bar's back button reads "Home"; a bar that goes shows "Back" as it
// clears its items); then another thread holds the measuring lock and the process exits as Qt
// makes it exit.
[[noreturn]] void exitWithScreensUp() {
  dispatch::main().useVirtualClock();
  auto measurer = std::make_shared<LockedMeasurer>();
  graphics::TextMeasurer::setCurrent(measurer);
  // The window stays, as the program's does; its screens are held by the toolkit alone.
  auto window = ui::Window::make({{0, 0}, {375, 667}});
  {
    auto home = ui::ViewController::make();
    home->setTitle("Home");
    auto navigation = ui::NavigationController::withRoot(home);
    ui::setRootViewController(window, navigation);
    window->makeKeyAndVisible();
    dispatch::main().runUntilIdle();
    auto page = ui::ViewController::make();
    page->setTitle("Page");
    navigation->push(page, false);
  }
  dispatch::main().advance(1.0);
  window->layoutIfNeeded();
  measurer->holdOnAnotherThread();
  std::exit(kExitStatus);
}

TEST(ExitTest, AnExitWithScreensUpWhileAnotherThreadMeasuresEndsAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) exitWithScreensUp();

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidfd, 0);
  pollfd ended{pidfd, POLLIN, 0};
  const bool exited = ::poll(&ended, 1, std::chrono::milliseconds(kExitLimit).count()) > 0;
  ::close(pidfd);
  if (!exited) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(exited) << "the process still ran " << kExitLimit.count() << " s after exit(" << kExitStatus
                      << "): a static destructor waits for the measuring lock";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " during exit";
  EXPECT_EQ(WEXITSTATUS(status), kExitStatus);
}

}  // namespace
