#pragma once

#include <memory>
#include <string>

#include "platform/ui/ScreenSaverInhibitor.h"

namespace display {

// Keeps the desktop's screen saver and display power saving away through the session bus's
// org.freedesktop.ScreenSaver service (offered by GNOME, KDE, Xfce and others): Inhibit when
// asked, UnInhibit with the cookie that call answered. Calls never block: answers arrive in Qt's
// event loop on the main thread, and an answer that comes after the wish changed is undone. The
// service also drops our inhibition when our bus connection closes, so a crash does not keep the
// screen awake. Without a session bus, or without the service, it does nothing and says so once
// in the log. Main thread only; needs a Qt application object (display::Application).
class DBusScreenSaverInhibitor : public ui::ScreenSaverInhibitor {
 public:
  // On the session bus, connected on first use.
  DBusScreenSaverInhibitor();
  // On the bus at `busAddress` (tests run a private bus), on a connection of its own.
  explicit DBusScreenSaverInhibitor(std::string busAddress);
  ~DBusScreenSaverInhibitor() override;
  DBusScreenSaverInhibitor(const DBusScreenSaverInhibitor&) = delete;
  DBusScreenSaverInhibitor& operator=(const DBusScreenSaverInhibitor&) = delete;

  void inhibit() override;
  void uninhibit() override;
  // True while the service holds an inhibition of ours.
  bool isInhibiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace display
