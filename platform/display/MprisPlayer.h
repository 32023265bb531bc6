#pragma once

#include <memory>
#include <string>

namespace media {
class NowPlayingInfoCenter;
}

namespace display {

// Publishes the now-playing record (media::NowPlayingInfoCenter) on the session bus as an MPRIS
// media player (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2), so that the desktop's media controls and media keys show and drive
// the app:
// - The player owns its bus name ("org.mpris.MediaPlayer2.BeamoraPRO", or with ".instance<pid>"
//   when another copy of the app holds that) only while there is a record, so the desktop shows
//   no empty player while nothing plays.
// - Every change of the record announces the properties that changed (PropertiesChanged); a jump
//   of the position within the same item announces Seeked. The position itself is read on demand,
//   moved on at the record's rate.
// - Artwork is written as a PNG file into `artworkFolder` (the desktop reads it by URL) and
//   removed when the record no longer has it.
// - Play, Pause, PlayPause, Stop, Next and Previous become the ui layer's remote-control events
//   (ui::Application::sendRemoteControlEvent), so they go where the media keys go and are dropped
//   while the app does not receive remote-control events. Seeking, opening URIs, raising and
//   quitting are not offered.
// Bus calls never block: they are answered from Qt's event loop on the main thread. Without a
// bus it does nothing and says so once in the log. Main thread only; needs a Qt application
// object (display::Application) and the center must outlive it.
class MprisPlayer {
 public:
  // On the session bus.
  MprisPlayer(media::NowPlayingInfoCenter& center, std::string artworkFolder);
  // On the bus at `busAddress` (tests run a private bus), on a connection of its own.
  MprisPlayer(media::NowPlayingInfoCenter& center, std::string artworkFolder, std::string busAddress);
  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // The well-known name the player holds on the bus now; empty while it holds none.
  std::string busName() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace display
