#pragma once

#include <cstddef>
#include <functional>
#include <vector>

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

  // True keeps the display from dimming and locking (the display layer inhibits the screen
  // saver while it is set).
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool disabled);
  // The display layer's hook; called after every change of the flag.
  void setIdleTimerHandler(std::function<void(bool disabled)> handler) { idleTimerHandler_ = std::move(handler); }

  // Media keys reach the app only between begin and end (not counted: one end stops them).
  void beginReceivingRemoteControlEvents() { receivingRemoteControl_ = true; }
  void endReceivingRemoteControlEvents() { receivingRemoteControl_ = false; }
  bool isReceivingRemoteControlEvents() const { return receivingRemoteControl_; }

  // Receivers of remote-control events. Like the first responder, one receiver takes each event:
  // the one added last that is still there (the screen that came on last).
  using ReceiverToken = std::size_t;
  ReceiverToken addRemoteControlReceiver(std::function<void(const RemoteControlEvent&)> receiver);
  void removeRemoteControlReceiver(ReceiverToken token);
  // From the display layer (media keys) or tests. Returns whether a receiver took the event: not
  // while the app is not receiving, nor when there is no receiver.
  bool sendRemoteControlEvent(const RemoteControlEvent& event);

  // --- Tests ---
  // Idle timer on, not receiving, no receivers or handler.
  void resetForTesting();

 private:
  Application() = default;

  bool idleTimerDisabled_ = false;
  std::function<void(bool)> idleTimerHandler_;
  bool receivingRemoteControl_ = false;
  std::vector<std::pair<ReceiverToken, std::function<void(const RemoteControlEvent&)>>> receivers_;
  ReceiverToken nextToken_ = 1;
};

}  // namespace ui
