#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BARenderControl.h"
#include "app/streaming/RendererReporter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"

namespace dispatch {
class RepeatingTimer;
}

namespace media {
class MediaPlayerController;
}

class PreviewView;

// This computer's FFmpeg player as a playback target, "Local Player": plays the URL the item gives
// for the option through a media::MediaPlayerController, rebuilds the player without sound when
// the audio is DTS or E-AC-3, and reports state, position (every second while playing) and
// duration. When a stream of the Hearthbox PC server has played to its end, the server is asked to
// stop transcoding it. Posts no app-wide notifications.
//
// Main thread only: the screens call it there, the controller's notifications are posted on the
// main queue and the position timer fires there. The delegate is held weakly; state reports reach
// it on a later turn of the main queue, the duration report inside the prepared notification.
//
// Always made with std::make_shared: timers and observers hold it weakly.
class AdvancedRenderer : public BARenderControl, public std::enable_shared_from_this<AdvancedRenderer> {
 public:
  static constexpr const char* kId = "Local Player";
  static constexpr double kPositionInterval = 1.0;
  static constexpr double kStopRequestTimeout = 60.0;

  AdvancedRenderer();
  ~AdvancedRenderer() override;

  // BADevice.
  std::string id() const override { return kId; }
  std::string name() const override { return kId; }
  std::optional<std::string> manufacture() const override { return std::nullopt; }
  std::optional<std::string> modelName() const override { return std::nullopt; }
  std::optional<std::string> modelNumber() const override { return std::nullopt; }
  std::optional<std::string> host() const override { return std::nullopt; }
  std::optional<std::string> localAddress() const override { return std::nullopt; }
  std::optional<std::string> icon() const override { return std::nullopt; }
  bool isReady() const override { return true; }

  // BARenderControl.
  bool isLocal() const override { return true; }
  // The player's time; 0 without a player, and while it is not finite or beyond the duration.
  double position() const override;
  graphics::Size resolution() const override { return resolution_; }
  BARenderState state() const override { return state_; }
  // Stores a changed state and reports it (code -1) on a later turn of the main queue.
  void setState(BARenderState state);
  std::string protocolInfo() const override;
  std::shared_ptr<BARenderDelegate> delegate() const override { return reporter_.delegate(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { reporter_.setDelegate(delegate); }
  BAMediaItemPtr item() const override { return mediaItem_; }

  // Releases the current player, then asks the item for its URL: none gives interrupted, a picture
  // is not played, anything else becomes loading and is prepared with sound. An option that starts
  // paused waits paused at its start position, its picture shown, until play.
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) override;
  // The state follows from the player's notifications.
  void play() override;
  void pause() override;
  // Releases the player; the state stays and nothing is reported.
  void stop() override;
  // The completion is never called.
  void seek(double seconds, std::function<void()> completion) override;
  // The view that shows the player's picture; without a player a new empty view each time.
  std::shared_ptr<ui::View> view(graphics::Rect frame) override;
  // This player follows the computer's output volume: the setters change nothing.
  void setVolume(int volume) override;
  int volume() override;
  int maxVolume() override { return 100; }
  void setMute(bool mute) override;
  bool mute() override;

  const std::shared_ptr<media::MediaPlayerController>& player() const { return player_; }
  const std::optional<foundation::Url>& currentUrl() const { return currentUrl_; }
  double duration() const { return duration_; }
  bool isPositionTimerRunning() const;

  // The formats both local players take.
  static const char* localProtocolInfo();

  // The Hearthbox server's end-of-stream request for a playlist URL: the text up to and including
  // its last "/" followed by "Endplaylist.m3u8"; absent unless the URL ends in "m3u8".
  static std::optional<std::string> stopTranscodingUrl(const std::optional<foundation::Url>& url);
  // Sends that request (60 s deadline, answer ignored) and logs it; nothing without one.
  static void sendStopTranscodingForHearthbox(const std::optional<foundation::Url>& url);

 private:
  void preparePlayer(const foundation::Url& url, bool withAudio);
  void addPlayerObservers();
  void removePlayerObservers();
  void releasePlayer();
  void startPositionTimer();
  void stopPositionTimer();

  // Notification callbacks, on the main queue.
  void isPreparedToPlay();
  void playBackStateDidChange();
  void playBackStateFinish(const foundation::Notification& note);
  void onTimer();

  RendererReporter reporter_;
  BAMediaItemPtr mediaItem_;
  std::shared_ptr<dispatch::RepeatingTimer> positionTimer_;
  std::shared_ptr<media::MediaPlayerController> player_;
  std::vector<foundation::NotificationCenter::ObserverToken> observers_;
  std::shared_ptr<PreviewView> view_;
  std::optional<foundation::Url> currentUrl_;
  graphics::Size resolution_{};
  double duration_ = 0;
  // Where the item starts (an item moved here from another target), in seconds; taken once the
  // player is prepared, then forgotten.
  std::optional<double> startPosition_;
  // The item waits paused once prepared, until play.
  bool startPaused_ = false;
  BARenderState state_ = BARenderState::stopped;
};

using AdvancedRendererPtr = std::shared_ptr<AdvancedRenderer>;
