#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BARenderControl.h"
#include "app/streaming/RendererReporter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/media/AudioPlayer.h"

namespace dispatch {
class RepeatingTimer;
}

namespace media {
class Player;
class PlayerItem;
class PlayerLayer;
}  // namespace media

class PreviewView;

// This computer's native player as a playback target, "Local Renderer": videos and streams play
// through a media::Player whose picture `PreviewView` shows, sound files on this computer through
// a media::AudioPlayer. Reports state, position (every second while playing) and duration like the
// network renderers. Stopping a Hearthbox stream asks the PC server to stop transcoding it. Posts
// no app-wide notifications.
//
// Main thread only: the screens call it there; the item's status, the end and failure
// notifications, the audio player's delegate calls, interruptions and the position timer all
// arrive on the main queue. The delegate is held weakly; state and sound-file duration reports
// reach it on a later turn of the main queue.
//
// Always made with std::make_shared: timers, observers and the audio player hold it weakly.
class BasicRenderer : public BARenderControl,
                      public media::AudioPlayerDelegate,
                      public std::enable_shared_from_this<BasicRenderer> {
 public:
  static constexpr const char* kId = "Local Renderer";
  static constexpr double kPositionInterval = 1.0;

  BasicRenderer();
  ~BasicRenderer() override;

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
  // The sound file's time when one is loaded, else the video's; 0 when it is not finite, negative
  // or beyond the last duration read.
  double position() const override;
  graphics::Size resolution() const override { return resolution_; }
  BARenderState state() const override { return state_; }
  // Stores a changed state and reports it (code -1) on a later turn of the main queue.
  void setState(BARenderState state);
  std::string protocolInfo() const override;
  std::shared_ptr<BARenderDelegate> delegate() const override { return reporter_.delegate(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { reporter_.setDelegate(delegate); }
  BAMediaItemPtr item() const override { return item_; }

  // Releases the players, then loads the item: pictures are not played; videos and every item of
  // a media server stream through the video player (loading, then playing once ready); sound files
  // and library songs of this computer go to the audio player. A sound the audio player cannot
  // open is reported as interrupted. The option's start position (an item moved here from another
  // target) is where playback begins, once the player knows the item's length. An option that
  // starts paused loads the item and reports it paused there, its picture shown, until play.
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) override;
  void play() override;
  void pause() override;
  // Stopped, players released; a Hearthbox stream's transcoding is stopped while the app is active.
  void stop() override;
  // The video to whole seconds, the sound file exactly. The completion is never called.
  void seek(double seconds, std::function<void()> completion) override;
  // The container that shows the video, placed at `frame`; the same view for the renderer's life.
  std::shared_ptr<ui::View> view(graphics::Rect frame) override;
  // This player follows the computer's output volume: the setters change nothing.
  void setVolume(int volume) override;
  int volume() override;
  int maxVolume() override { return 100; }
  void setMute(bool mute) override;
  bool mute() override;

  const std::shared_ptr<PreviewView>& container() const { return container_; }
  const std::shared_ptr<media::Player>& videoPlayer() const { return videoPlayer_; }
  bool hasAudioPlayer() const { return audioPlayer_ != nullptr; }
  const std::optional<foundation::Url>& currentUrl() const { return currentUrl_; }
  double duration() const { return duration_; }
  bool isPositionTimerRunning() const;

  // media::AudioPlayerDelegate, on the main queue.
  void audioPlayerDidFinishPlaying(media::AudioPlayer& player, bool successfully) override;
  void audioPlayerDecodeErrorDidOccur(media::AudioPlayer& player, int errorCode) override;

 private:
  void setupVideoPlayer(const foundation::Url& url, std::shared_ptr<media::PlayerItem> playerItem);
  void setupAudioPlayer(const foundation::Url& url);
  void releasePlayers();
  void startPositionTimer();
  void stopPositionTimer();
  void onTimer();

  void playerItemStatusChanged(const media::PlayerItem& item);
  void applicationWillLeaveForeground();
  void playbackFailed(const std::string& why);
  void handleInterruption(const foundation::Notification& note);

  RendererReporter reporter_;
  BAMediaItemPtr item_;
  std::shared_ptr<dispatch::RepeatingTimer> positionTimer_;
  std::optional<foundation::Url> currentUrl_;
  std::unique_ptr<media::AudioPlayer> audioPlayer_;
  std::shared_ptr<media::Player> videoPlayer_;
  std::shared_ptr<media::PlayerLayer> playerLayer_;
  std::shared_ptr<PreviewView> container_;
  // The item whose status is observed, and the observation.
  std::shared_ptr<media::PlayerItem> observedItem_;
  int statusToken_ = 0;
  std::vector<foundation::NotificationCenter::ObserverToken> videoObservers_;
  foundation::NotificationCenter::ObserverToken interruptionObserver_;
  bool isReadyPlayed_ = false;
  // Where the item starts, in seconds; taken once the player is ready, then forgotten.
  std::optional<double> startPosition_;
  // The item waits paused once loaded, until play.
  bool startPaused_ = false;
  graphics::Size resolution_{};
  double duration_ = 0;
  BARenderState state_ = BARenderState::stopped;
  bool interruptedOnPlayback_ = false;
};

using BasicRendererPtr = std::shared_ptr<BasicRenderer>;
