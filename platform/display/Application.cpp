#include "platform/display/Application.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/display/DBusScreenSaverInhibitor.h"
#include "platform/display/FileDialogChooser.h"
#include "platform/display/MprisPlayer.h"
#include "platform/display/NetworkManagerNames.h"
#include "platform/display/QtPasteboard.h"
#include "platform/display/WebEngineHost.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/ui/DocumentPickerViewController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/UiApplication.h"

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <fontconfig/fontconfig.h>
#include <unistd.h>

namespace display {

namespace {

// Read by the message handler on whichever thread writes a message.
std::atomic<Application*> current{nullptr};
std::thread::id mainThread;

// Qt's handler before ours: every message still goes where it went.
std::atomic<QtMessageHandler> handlerBefore{nullptr};

}  // namespace

struct MessageRelay {
  static void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (QtMessageHandler before = handlerBefore.load()) {
      before(type, context, text);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
    if (Application* application = current.load()) application->message(text);
  }
};

namespace {

// What Qt's platforms write just before they end the process on a lost connection: xcb from its
// event loop ("The X11 connection broke (error 1). Did the X11 server die?") and from Xlib's I/O
// error handler ("The X11 connection broke: I/O error (code 1)"), Wayland from its event reader.
bool reportsLostDisplay(const QString& text) {
  return text.startsWith(QLatin1String("The X11 connection broke")) ||
         text.startsWith(QLatin1String("The Wayland connection broke"));
}

int defaultArgc = 1;
char defaultName[] = "BeamoraPRO";
char* defaultArgv[] = {defaultName, nullptr};

// Checks that no Qt application object exists yet and sets the variables Qt reads as it starts.
void prepareEnvironment() {
  if (QCoreApplication::instance()) {
    throw std::logic_error("display::Application must be made before any other Qt application object");
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Nothing here draws with OpenGL: windows are raster surfaces and pages paint into them in
  // software. Without a GL integration the X platform never loads the GL driver (Mesa, LLVM: tens
  // of MiB and a noticeable part of the start) just to answer the web engine's question whether
  // OpenGL may run on threads.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

// Before the Qt application object is made: the environment prepared, then the font configuration
// (fontconfig's files and font caches: milliseconds, which the first text measured would wait for)
// read on a thread of its own while the object is made and connects to the display; Qt then finds
// it read. Qt's X connection takes the desktop's startup id out of the environment, and a thread
// reading the environment meanwhile could miss a variable: with a startup id the configuration is
// read where Qt first needs it, as without this thread.
std::jthread prepareForQt() {
  prepareEnvironment();
  if (!qEnvironmentVariableIsEmpty("DESKTOP_STARTUP_ID")) return {};
  return std::jthread([] { FcInit(); });
}

}  // namespace

// Shared with the main queue's wake-up handler, which other threads may still hold a copy of
// while the application goes away.
struct Application::WakeUp {
  std::mutex mutex;
  QObject* target = nullptr;  // null once the application is gone
  Application* application = nullptr;
  // One drain posted at a time: a burst of posts from workers wakes the loop once.
  std::atomic<bool> posted{false};

  void post() {
    if (posted.exchange(true)) return;
    std::lock_guard lock(mutex);
    if (!target) return;
    Application* owner = application;
    // Queued onto the target's (main) thread; dropped if the target dies first.
    QMetaObject::invokeMethod(
        target, [owner] { owner->drainMainQueue(); }, Qt::QueuedConnection);
  }
};

Application::Application() : Application(defaultArgc, defaultArgv) {}

Application::Application(int& argc, char** argv)
    : fontConfigLoad_(prepareForQt()),
      application_(std::make_unique<QApplication>(argc, argv)),
      fileDialogs_(std::make_unique<FileDialogChooser>()),
      context_(std::make_unique<QObject>()) {
  if (fontConfigLoad_.joinable()) fontConfigLoad_.join();
  install();
}

void Application::install() {
  current = this;
  mainThread = std::this_thread::get_id();
  handlerBefore = qInstallMessageHandler(MessageRelay::passOn);
  // Windows decide themselves whether closing them ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // Every pointer move as the window system stamped it. Qt otherwise merges the moves that queued
  // while the main thread was busy into the last of them, which keeps only its own stamp: a drag's
  // speed is read from the moves' stamps, and a slow drag read late would look like a flick. Set
  // once the application object is made, which turns the merging on. The same switch stops Qt
  // merging queued configure notifies and touch updates: each step of a window resize is laid out,
  // not only the last, and a touch's every update reaches the gestures.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  dueTimer_ = new QTimer(context_.get());
  dueTimer_->setSingleShot(true);
  dueTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(dueTimer_, &QTimer::timeout, context_.get(), [this] { drainMainQueue(); });

  wakeUp_ = std::make_shared<WakeUp>();
  wakeUp_->target = context_.get();
  wakeUp_->application = this;
  dispatch::main().setWakeUpHandler([wakeUp = wakeUp_] { wakeUp->post(); });
  ui::DocumentPickerViewController::setChooser(fileDialogs_->chooser());
  ui::Pasteboard::setGeneral(std::make_shared<QtPasteboard>());
  ui::Application::shared().setScreenSaverInhibitor(std::make_shared<DBusScreenSaverInhibitor>());
  services::WifiNetworkNames::setShared(std::make_shared<NetworkManagerNames>());
  mprisPlayer_ = std::make_unique<MprisPlayer>(media::NowPlayingInfoCenter::shared(),
                                               (foundation::AppFolders::caches() / "nowplaying").string());
  webEngines_ = std::make_unique<WebEngineHost>(*this);
  // Work posted before the loop existed.
  wakeUp_->post();
}

Application::~Application() {
  // Pages are widgets with drain observers: they go while the application object and the main
  // queue's bridge still work.
  webEngines_.reset();
  ui::DocumentPickerViewController::setChooser({});
  // The desktop's clipboard goes with the Qt application object.
  ui::Pasteboard::setGeneral(nullptr);
  // Its bus connection goes with the Qt application object.
  ui::Application::shared().setScreenSaverInhibitor(nullptr);
  services::WifiNetworkNames::setShared(nullptr);
  mprisPlayer_.reset();
  // Its open dialogs are widgets: they go before the application object.
  fileDialogs_.reset();
  dispatch::main().setWakeUpHandler({});
  {
    std::lock_guard lock(wakeUp_->mutex);
    wakeUp_->target = nullptr;
  }
  context_.reset();
  application_.reset();
  current = nullptr;
  // Ours leaves the chain unless a later handler sits on top of it (that one keeps passing on).
  const QtMessageHandler top = qInstallMessageHandler(handlerBefore.load());
  if (top != MessageRelay::passOn) qInstallMessageHandler(top);
}

Application* Application::instance() {
  return current;
}

int Application::exec() {
  executing_ = true;
  const int code = QApplication::exec();
  executing_ = false;
  return code;
}

void Application::quit(int code) {
  QCoreApplication::exit(code);
}

void Application::setDisplayLostHandler(std::function<void()> handler) {
  displayLost_ = std::move(handler);
}

void Application::message(const QString& text) {
  // Qt's own loss reports come on the main thread, from inside exec(); a report elsewhere (Xlib's
  // handler on another thread) cannot end the program in order and leaves the end to Qt.
  if (std::this_thread::get_id() != mainThread || !executing_ || displayLostReported_ || !displayLost_) return;
  if (!reportsLostDisplay(text)) return;
  displayLostReported_ = true;
  const auto handler = displayLost_;
  handler();
}

int Application::Observers::add(std::function<void()> observer) {
  const int token = nextToken_++;
  entries_.emplace_back(token, std::move(observer));
  return token;
}

void Application::Observers::remove(int token) {
  std::erase_if(entries_, [token](const auto& entry) { return entry.first == token; });
}

void Application::Observers::run() {
  std::vector<int> tokens;
  for (const auto& entry : entries_) tokens.push_back(entry.first);
  for (int token : tokens) {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [token](const auto& candidate) { return candidate.first == token; });
    if (entry == entries_.end()) continue;
    auto observer = entry->second;  // it may remove itself while it runs
    observer();
  }
}

int Application::addDrainObserver(std::function<void()> observer) {
  return drainObservers_.add(std::move(observer));
}

void Application::removeDrainObserver(int token) {
  drainObservers_.remove(token);
}

int Application::addTreeObserver(std::function<void()> observer) {
  return treeObservers_.add(std::move(observer));
}

void Application::removeTreeObserver(int token) {
  treeObservers_.remove(token);
}

void Application::treeChanged() {
  treeObservers_.run();
}

void Application::drainMainQueue() {
  // Cleared first: work posted while this drain runs must wake the loop again.
  wakeUp_->posted = false;
  auto& queue = dispatch::main();
  const double next = queue.drain();
  // Under the virtual clock time moves only when a test advances it; a timer would spin.
  if (next < 0 || queue.isVirtual()) {
    dueTimer_->stop();
  } else {
    const double ms = std::min(std::ceil(next * 1000), static_cast<double>(std::numeric_limits<int>::max()));
    dueTimer_->start(static_cast<int>(ms));
  }
  drainObservers_.run();
}

}  // namespace display
