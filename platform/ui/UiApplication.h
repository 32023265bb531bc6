#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/ScreenSaverInhibitor.h"

namespace ui {

// The platform's raw values: an event's type, and the subtypes of remote-control events (the
// media keys of a keyboard or headset, the desktop's media controls).
enum class EventType { touches = 0, motion = 1, remoteControl = 2 };
enum class EventSubtype {
  none = 0,
  remoteControlPlay = 100,
  remoteControlPause = 101,
  remoteControlStop = 102,
  remoteControlTogglePlayPause = 103,
  remoteControlNextTrack = 104,
  remoteControlPreviousTrack = 105,
};

struct RemoteControlEvent {
  EventType type = EventType::remoteControl;
  EventSubtype subtype = EventSubtype::none;
};

// What the user-interface side of the running application adds to foundation::Application (which
// holds the life cycle): keeping the display awake and the media-key events. Main thread only;
// every callback runs synchronously on the main thread.
class Application {
 public:
  static Application& shared();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // True keeps the display from dimming and locking: the screen saver inhibitor is told of every
  // change of the flag.
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool disabled);
  // The display layer installs the desktop's inhibitor, tests a fake; null for none. One
  // installed while the idle timer is disabled inhibits at once, and one replaced then
  // uninhibits first.
  void setScreenSaverInhibitor(std::shared_ptr<ScreenSaverInhibitor> inhibitor);
  const std::shared_ptr<ScreenSaverInhibitor>& screenSaverInhibitor() const { return screenSaverInhibitor_; }

  // Media keys reach the app only between begin and end (not counted: one end stops them).
  void beginReceivingRemoteControlEvents() { receivingRemoteControl_ = true; }
  void endReceivingRemoteControlEvents() { receivingRemoteControl_ = false; }
  bool isReceivingRemoteControlEvents() const { return receivingRemoteControl_; }

  // Receivers of remote-control events at the application's end of the responder chain. One
  // receiver takes each event that reaches the end: the one added last that is still there.
  using ReceiverToken = std::size_t;
  ReceiverToken addRemoteControlReceiver(std::function<void(const RemoteControlEvent&)> receiver);
  void removeRemoteControlReceiver(ReceiverToken token);
  // From the display layer (media keys) or tests, while receiving: the event goes to the first
  // responder (a view or a view controller), whose remoteControlReceived hands it along the
  // responder chain unless it handles it; past the chain's end (or with no first responder) it
  // goes to the newest receiver. Returns whether it was delivered: false while the app is not
  // receiving, or when there is neither a first responder nor a receiver.
  bool sendRemoteControlEvent(const RemoteControlEvent& event);
  // The end of the responder chain: the newest receiver takes the event. Returns whether there
  // was one.
  bool remoteControlReachedEnd(const RemoteControlEvent& event);

  // --- Tests ---
  // Idle timer on, not receiving, no receivers or inhibitor (the inhibitor is dropped untold).
  void resetForTesting();

 private:
  Application() = default;

  bool idleTimerDisabled_ = false;
  std::shared_ptr<ScreenSaverInhibitor> screenSaverInhibitor_;
  bool receivingRemoteControl_ = false;
  std::vector<std::pair<ReceiverToken, std::function<void(const RemoteControlEvent&)>>> receivers_;
  ReceiverToken nextToken_ = 1;
};

}  // namespace ui
