// The program: the window application, the launch sequence of the app delegate, and the window
// with the home screen. The app is active while its window shows, in the background while the
// window is minimised, and ends when the window closes or on SIGTERM/SIGINT, after will-terminate.
// When the display goes (the X server ends) it ends in order as well, with status 1.
//
//   BeamoraPRO [kelobma://...] [--window-size <width>x<height>] [--screenshot <file.png>]
//
// A "kelobma:" URL (the desktop's handler for the scheme passes it) goes to the account client of
// the instance that runs already, or of this one.
// --window-size opens the window at that size in points (a phone's by default). Its width decides
// the idiom once: wider than a phone, the app is laid out as on a tablet for the whole run, and
// later resizes lay out the same screens within the new size.
// --screenshot renders the first window to a PNG and leaves.
#include "app/core/AppDelegate.h"
#include "app/core/OpenUrlChannel.h"
#include "app/core/QuitWatchdog.h"
#include "app/core/TerminationSignals.h"
#include "app/services/AdvancedLogger.h"
#include "components/KeloAccount/KeloClient.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Shutdown.h"
#include "platform/display/Application.h"
#include "platform/display/Window.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/HeapTrim.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUrlScheme = "kelobma";
// Will-terminate's observers get this long; the whole quit gets QuitWatchdog's bound.
constexpr double kWillTerminateSeconds = 2.0;
// The end of the background work, the network threads and the pending writes gets this long;
// QuitWatchdog bounds the whole quit.
constexpr double kShutdownSeconds = 1.0;

// The status of a program whose display went away, as Qt's own end of it would give.
constexpr int kDisplayLostStatus = 1;

// Smaller than any screen's content fits; larger than any display.
constexpr double kMinimumWindowSide = 200;
constexpr double kMaximumWindowSide = 16384;

struct Arguments {
  std::optional<std::string> openUrl;
  std::optional<std::filesystem::path> screenshot;
  std::optional<graphics::Size> windowSize;
  bool valid = true;
};

// "<width>x<height>", whole points within the bounds above.
std::optional<graphics::Size> parseWindowSize(std::string_view text) {
  const auto separator = text.find('x');
  if (separator == std::string_view::npos) return std::nullopt;
  const auto side = [](std::string_view digits) -> std::optional<double> {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    double value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < kMinimumWindowSide || value > kMaximumWindowSide) return std::nullopt;
    return value;
  };
  const auto width = side(text.substr(0, separator));
  const auto height = side(text.substr(separator + 1));
  if (!width || !height) return std::nullopt;
  return graphics::Size{*width, *height};
}

Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--screenshot" && i + 1 < argc) {
      arguments.screenshot = argv[++i];
    } else if (argument == "--window-size" && i + 1 < argc) {
      arguments.windowSize = parseWindowSize(argv[++i]);
      if (!arguments.windowSize) arguments.valid = false;
    } else if (argument.size() > kUrlScheme.size() + 1 && foundation::hasScheme(argument, kUrlScheme)) {
      arguments.openUrl = std::string(argument);
    } else {
      arguments.valid = false;
    }
  }
  return arguments;
}

void openUrl(const std::string& url) {
  if (!KeloClient::shared()->handleOpenUrl(url)) advancedLogger.info("no sign-in was waiting for the callback URL");
}

// The quit's first step, once the event loop no longer runs: QuitWatchdog bounds the whole quit
// from here, and the observers of will-terminate that are delivered on the main queue (the
// control point stops discovery and the media server) run. Main thread.
void deliverWillTerminate() {
  QuitWatchdog::shared().start();
  foundation::Application::shared().terminate();
  // Posted after the observers' deliveries: once it has run, so have they.
  auto delivered = std::make_shared<bool>(false);
  dispatch::main().async([delivered] { *delivered = true; });
  if (!dispatch::main().runUntil([&] { return *delivered; }, kWillTerminateSeconds)) {
    advancedLogger.error("will-terminate took longer than {} s", kWillTerminateSeconds);
  }
}

// Every background thread and pending write ends here, in order: work left on the background
// queues (a thumbnail stored after the screen had it, a cache saved) while the window application,
// which draws text into images, is still there; then the network threads, so that none runs while
// static objects go; then the user defaults, which that work may have changed.
void endBackgroundWork() {
  for (const auto& step : dispatch::shutdown(kShutdownSeconds)) {
    advancedLogger.error("quit: {} did not end within {} s", step, kShutdownSeconds);
  }
  advancedLogger.info("quit: background work and network threads ended, defaults written");
}

// The quit's last step: the log is complete and written.
void finishQuit() {
  advancedLogger.info("BeamoraPRO shut down");
  advancedLogger.shutdown();
  QuitWatchdog::shared().finish();
}

// The display went away under the running event loop. Qt would end the process from there with
// exit(1), whose static destructors would run under the screens and the threads still at work;
// instead the program ends as a quit does, then leaves at once. The screens, the window and the
// window application stay as they are: their ends talk to a display that is gone, and the web
// engine's helper processes end by themselves once this process has gone.
[[noreturn]] void endWithoutDisplay() {
  advancedLogger.error("quit: the display connection broke");
  deliverWillTerminate();
  endBackgroundWork();
  finishQuit();
  std::fflush(nullptr);
  std::_Exit(kDisplayLostStatus);
}

// The window, the delegate and everything they made; returns the exit status. Will-terminate has
// reached its observers and every object made here is gone when it returns.
int runApplication(display::Application& application, int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (!arguments.valid) {
    std::fprintf(stderr, "usage: %s [kelobma://...] [--window-size <width>x<height>] [--screenshot <file.png>]\n",
                 argv[0]);
    return 2;
  }

  // The desktop starts a process per URL; the instance that runs already takes it.
  if (arguments.openUrl && OpenUrlChannel::send(OpenUrlChannel::defaultPath(), *arguments.openUrl)) return 0;

  // The screens are built for the idiom of the launch size and keep it for the whole run.
  ui::Screen::main().setSize(arguments.windowSize.value_or(display::Window::phoneSize));
  ui::Screen::main().fixIdiom();
  auto delegate = AppDelegate::make();
  delegate->didFinishLaunching();
  OpenUrlChannel openUrlChannel(OpenUrlChannel::defaultPath(), [](std::string url) {
    dispatch::main().async([url = std::move(url)] { openUrl(url); });
  });
  if (arguments.openUrl) openUrl(*arguments.openUrl);

  display::Window window(ui::Screen::main().bounds().size, delegate->window);
  // Minimising moves the app to the background and back, as the phone does when the user leaves
  // and returns.
  window.setMinimisedHandler([](bool minimised) {
    foundation::Application::shared().setState(minimised ? foundation::ApplicationState::background
                                                         : foundation::ApplicationState::active);
  });
  window.show();

  int status = 0;
  if (arguments.screenshot) {
    dispatch::main().async([&] {
      status = window.grabPng(*arguments.screenshot) ? 0 : 1;
      if (status != 0) advancedLogger.error("could not write {}", arguments.screenshot->string());
      application.quit(status);
    });
  } else {
    // Becoming active starts discovery and the media server.
    dispatch::main().async([] { foundation::Application::shared().setState(foundation::ApplicationState::active); });
  }
  application.setDisplayLostHandler(endWithoutDisplay);
  application.exec();
  application.setDisplayLostHandler({});

  // The event loop ran the main queue and has ended: the observers of will-terminate that are
  // delivered there run here.
  deliverWillTerminate();
  // The screens measure text as they go, which needs the window application: they go before it.
  ui::setRootViewController(delegate->window, nullptr);
  // The log's times of the quit's steps show where a slow quit spends its time.
  advancedLogger.info("quit: will-terminate delivered, screens gone");
  return status;
}

// With this variable set, SIGUSR1 writes a log line with what the app has done so far (frames
// painted, main-queue items run, timers fired) and whether an animation runs. Tests read it to tell
// whether the app idles or has settled after a click; it is read on the signal's own thread, so
// asking does not wake the app.
constexpr const char* kActivityProbeVariable = "BMA_ACTIVITY_PROBE";

void logActivity() {
  const auto& queue = dispatch::main();
  advancedLogger.info("activity: {} frames painted, {} main-queue items run, {} timers fired, {} animations running",
                      display::Window::framesPainted(), queue.itemsRun(), queue.timersFired(),
                      display::Window::animating() ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: the allocator takes its arena limit only before threads have made arenas.
  media::limitHeldMemory();
  const bool activityProbe = std::getenv(kActivityProbeVariable) != nullptr;
  // Before any thread starts, so that every thread leaves the signals to the waiter.
  TerminationSignals terminationSignals(
      [](int signal) {
        if (signal == SIGUSR1) return logActivity();
        // A second signal while the quit runs ends the process at once.
        if (QuitWatchdog::shared().started()) QuitWatchdog::shared().expire();
        dispatch::main().async([] {
          if (auto* application = display::Application::instance()) application->quit(0);
        });
      },
      activityProbe ? std::vector<int>{SIGUSR1} : std::vector<int>{});
  int status = 0;
  {
    display::Application application(argc, argv);
    status = runApplication(application, argc, argv);
    endBackgroundWork();
  }
  // Destroying the window application waits for the web engine's own shutdown.
  advancedLogger.info("quit: the window and the application objects are gone");
  finishQuit();
  return status;
}
