#include "platform/graphics/QtApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace graphics {

namespace {

// With no platform chosen, the drawing-only application runs offscreen. The choice goes in as an
// argument, not into the environment: other threads may be reading the environment meanwhile
// (a child process being spawned), and setenv is not safe against that.
QGuiApplication* makeApplication() {
  static char name[] = "BeamoraPRO";
  static char platformOption[] = "-platform";
  static char offscreen[] = "offscreen";
  static char* argv[] = {name, platformOption, offscreen, nullptr};
  static int argc = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? 3 : 1;
  return new QGuiApplication(argc, argv);
}

// Hosts the application object when the first call comes from a worker thread: Qt wants the
// object destroyed on the thread that made it, and a worker may be gone by exit.
class ApplicationHost {
 public:
  ApplicationHost() : thread_([this] { run(); }) {
    // Not bounded: the other side is only the application's constructor, on our own thread.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~ApplicationHost() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ApplicationHost(const ApplicationHost&) = delete;
  ApplicationHost& operator=(const ApplicationHost&) = delete;

 private:
  void run() {
    std::unique_ptr<QGuiApplication> application(makeApplication());
    std::unique_lock lock(mutex_);
    ready_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_; });
    lock.unlock();
    application.reset();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts running in the constructor
};

}  // namespace

// The object made here is destroyed at exit, which also releases the fonts and fontconfig's
// configuration. Its owners are made once the constructor has run, so they are destroyed before
// the Qt globals that the constructor set up.
void ensureQtApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    if (gettid() == getpid()) {
      // The main thread: exit runs here too, and so destroys the object on its own thread.
      static const std::unique_ptr<QGuiApplication> application(makeApplication());
    } else {
      static ApplicationHost host;
    }
  });
}

const QImage& textReferenceDevice() {
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    image.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
    return image;
  }();
  return device;
}

}  // namespace graphics
