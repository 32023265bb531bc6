#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class QApplication;
class QObject;
class QString;
class QTimer;

namespace display {

class FileDialogChooser;
class MprisPlayer;
class WebEngineHost;

// The Qt application object of a program with a window, and the bridge that runs the main queue
// inside Qt's event loop: work posted from any thread wakes the loop, delayed work runs when it
// falls due, so main-queue work, painting and input all happen on the one main thread.
//
// Make it on the main thread before anything else uses Qt: text measurement in the graphics layer
// makes a windowless application object of its own when it finds none, and Qt allows one per
// process. With no display (neither DISPLAY nor WAYLAND_DISPLAY, and QT_QPA_PLATFORM unset) it
// runs on Qt's "offscreen" platform. On X it gives Qt no OpenGL integration (QT_XCB_GL_INTEGRATION
// "none", unless the variable is set): windows and pages draw in software and no GL driver is
// loaded. These variables are set while it is made, before Qt starts its threads: make it before
// any thread of the program's own reads the environment. Closing the last window does not end
// exec() by itself: each window decides (display::Window quits on close unless told otherwise).
// One at a time; windows are destroyed before it.
//
// While it lives, document pickers choose their files with the desktop's file dialog
// (FileDialogChooser), the disabled idle timer keeps the desktop's screen saver away
// (DBusScreenSaverInhibitor), the desktop's media controls show and drive what plays
// (MprisPlayer over media::NowPlayingInfoCenter::shared()), and web views show pages with Qt
// WebEngine (WebEngineHost). Run as root, the engine's Chromium sandbox is turned off
// (QTWEBENGINE_DISABLE_SANDBOX), since Chromium refuses to start a sandbox as root.
class Application {
 public:
  // Throws std::logic_error when a Qt application object exists already.
  Application();
  // argc and argv are Qt's (they must outlive the object; Qt takes its own options out of them).
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The living one, or null.
  static Application* instance();

  // Runs Qt's event loop, and with it the main queue, until quit(); returns quit's code.
  int exec();
  // Makes a running exec() return `code` once the current event is handled. Main thread only.
  void quit(int code = 0);

  // `handler` runs on the main thread, once, when the connection to the window system breaks
  // while exec() runs (the X server ended, the compositor went away). Qt's platform reports the
  // loss and then ends the process with exit(1) from inside its event loop: exec() never returns,
  // and exit would destroy the static objects while the screens and the program's threads still
  // hold them. The handler is the program's chance to end in order instead; it should end the
  // process itself (std::_Exit once its last step is done). If it returns, Qt's exit follows.
  void setDisplayLostHandler(std::function<void()> handler);

  // `observer` runs on the main thread after each round of main-queue work (windows look for
  // views that changed there). Returns a token for removeDrainObserver.
  int addDrainObserver(std::function<void()> observer);
  void removeDrainObserver(int token);

  // `observer` runs on the main thread each time a window finds that its tree changed in more
  // than some views' own content (layout, a move, visibility, colours, subviews, a frame of a
  // running animation, a resize), whether main-queue work, input or an animation frame changed it.
  // A window where nothing changes, or only a spinner turns, calls none. Returns a token for
  // removeTreeObserver.
  int addTreeObserver(std::function<void()> observer);
  void removeTreeObserver(int token);
  // Called by the windows when they find such a change.
  void treeChanged();

  QApplication& qtApplication() { return *application_; }

 private:
  struct WakeUp;
  friend struct MessageRelay;

  // Observers called by token, so that one may add or remove observers while they run (a window
  // closed by another one).
  class Observers {
   public:
    int add(std::function<void()> observer);
    void remove(int token);
    void run();

   private:
    std::vector<std::pair<int, std::function<void()>>> entries_;
    int nextToken_ = 1;
  };

  void install();
  void drainMainQueue();
  // Called by the message handler for each of Qt's messages, on the thread that wrote it.
  void message(const QString& text);

  // Reads the font configuration while Qt connects to the display; joined before the constructor
  // returns. Made before application_, which it overlaps.
  std::jthread fontConfigLoad_;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<FileDialogChooser> fileDialogs_;
  std::unique_ptr<MprisPlayer> mprisPlayer_;
  std::unique_ptr<WebEngineHost> webEngines_;
  // Lives on the main thread; posted drains and the due-time timer are tied to it, so that none
  // runs once the application is gone.
  std::unique_ptr<QObject> context_;
  QTimer* dueTimer_ = nullptr;  // owned by context_
  std::shared_ptr<WakeUp> wakeUp_;
  Observers drainObservers_;
  Observers treeObservers_;
  std::function<void()> displayLost_;
  bool executing_ = false;  // exec() runs; main thread only
  bool displayLostReported_ = false;
};

}  // namespace display
