/*
 * Plays one item at a time through whichever of two players fits it. setItem releases the previous
 * player and asks the item for its URL; the answer sets up the video or the audio player. A sound
 * file counts as playing at once, while the video player stays in loading until
 * playerItemStatusChanged finds its item ready. stop, playbackFailed and the next setItem all go
 * through releasePlayers, which takes down the timer, the observers and both players together.
 * Callbacks capture the renderer weakly, so a shared_ptr must own it before setItem is called.
 */
#include "app/streaming/BasicRenderer.h"

#include "app/streaming/RendererReporter.h"

#include "app/model/UPnPItem.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/AdvancedRenderer.h"
#include "app/streaming/PreviewView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/foundation/Application.h"
#include "platform/media/AudioSession.h"
#include "platform/media/AudioSessionEvents.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerLayer.h"

#include <any>
#include <cmath>
#include <utility>

namespace {

using Delivery = foundation::NotificationCenter::Delivery;

// Items of media servers and of the Hearthbox server are streamed even when they are songs.
bool isLocalItem(const BAMediaItem& item) {
  return dynamic_cast<const UPnPItem*>(&item) == nullptr;
}

// Absent both for a missing key and for a value that is not an int: the pointer form of any_cast
// gives null where the reference form would throw.
std::optional<int> intValue(const foundation::UserInfo& info, const char* key) {
  auto found = info.find(key);
  if (found == info.end()) return std::nullopt;
  if (const auto* number = std::any_cast<int>(&found->second)) return *number;
  return std::nullopt;
}

std::string pathOf(const foundation::Url& url) {
  if (url.isFileUrl()) return foundation::Url::percentDecode(url.path());
  return url.absoluteString();
}

}  // namespace

BasicRenderer::BasicRenderer() : container_(std::make_shared<PreviewView>()) {}

BasicRenderer::~BasicRenderer() {
  // releasePlayers neither reports nor needs a weak pointer to this object, which has already
  // expired here. A screen may still hold the container, so the layer has to be taken off it.
  releasePlayers();
}

std::string BasicRenderer::protocolInfo() const {
  return AdvancedRenderer::localProtocolInfo();
}

// State, position and the position timer.

void BasicRenderer::setState(BARenderState state) {
  // Repeated calls with the same state give one report. state() has the new value at once, before
  // the delegate hears of it.
  if (state == state_) return;
  state_ = state;
  RendererReporter::stateLater(weak_from_this(), state);
}

double BasicRenderer::position() const {
  double time = videoPlayer_ ? videoPlayer_->currentTime() : 0;
  if (audioPlayer_) time = audioPlayer_->currentTime();
  // Until a first length is read duration_ is 0, so every time comes out as 0. With 120 read,
  // 119.5 is returned and 120.3 gives 0; a live stream's infinite length sets no upper limit.
  if (!std::isfinite(time) || time < 0 || time > duration_) return 0;
  return time;
}

bool BasicRenderer::isPositionTimerRunning() const {
  return positionTimer_ && positionTimer_->isValid();
}

void BasicRenderer::startPositionTimer() {
  // play() may come while a timer already runs; without this the old one would keep firing beside
  // the new one.
  stopPositionTimer();
  std::weak_ptr<BasicRenderer> weakSelf = weak_from_this();
  positionTimer_ = dispatch::RepeatingTimer::scheduled(kPositionInterval, true, [weakSelf](dispatch::RepeatingTimer&) {
    if (auto self = weakSelf.lock()) self->onTimer();
  });
}

void BasicRenderer::stopPositionTimer() {
  if (positionTimer_) positionTimer_->invalidate();
  positionTimer_.reset();
}

void BasicRenderer::onTimer() {
  reporter_.positionNow(position());
}

// Loading.

void BasicRenderer::setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  // Comes before the new item is stored, so that observers of the old player are gone by the time
  // item_ changes.
  releasePlayers();
  item_ = item;
  startPosition_.reset();
  // Zero, negative, infinite and NaN positions all mean the beginning.
  if (option && std::isfinite(option->startPosition) && option->startPosition > 0) {
    startPosition_ = option->startPosition;
  }
  startPaused_ = option && option->startPaused;
  // No item or a picture ends here with the players released and the state left as it was.
  if (!item || item->type() == BAItemType::imageItem) return;
  std::weak_ptr<BasicRenderer> weakSelf = weak_from_this();
  // The answer may come after another setItem. Capturing the item keeps it alive until then, so
  // comparing pointers reliably tells whether it is still the current one.
  item->getPreviewUrl(
      option, [weakSelf, item](std::optional<foundation::Url> url, std::shared_ptr<media::PlayerItem> playerItem) {
        auto self = weakSelf.lock();
        // An answer for an item that has been replaced meanwhile must not start it.
        if (!self || self->item_ != item) return;
        if (!url) {
          self->setState(BARenderState::interrupted);
          return;
        }
        const bool local = isLocalItem(*item);
        // A video goes to the video player wherever it comes from, and so does a song that is a
        // UPnPItem; only a song that is not one reaches the audio player.
        if (item->type() == BAItemType::videoItem || !local) {
          self->setState(BARenderState::loading);
          self->setupVideoPlayer(*url, std::move(playerItem));
        } else if (item->type() == BAItemType::audioItem) {
          self->setupAudioPlayer(*url);
        }
        // For a video, play() only starts the player, as the state is loading and changes when the
        // item is ready. If the audio player could not be made, play() finds no player and
        // interrupted stands.
        if (!self->startPaused_) {
          // A sound file is loaded by now, so its pause is reported here; a video reports it from
          // playerItemStatusChanged.
          self->play();
        } else if (self->audioPlayer_) {
          self->setState(BARenderState::paused);
        }
      });
}

void BasicRenderer::setupVideoPlayer(const foundation::Url& url, std::shared_ptr<media::PlayerItem> playerItem) {
  advancedLogger.info("playback url '{}'", url.absoluteString());
  currentUrl_ = url;
  // The item may hand over a player item of its own; one is made from the URL only when it does
  // not.
  if (!playerItem) playerItem = media::PlayerItem::make(url.isFileUrl() ? pathOf(url) : url.absoluteString());
  videoPlayer_ = media::Player::make(playerItem);
  playerLayer_ = media::PlayerLayer::make(videoPlayer_);
  playerLayer_->videoGravity = media::PlayerLayer::VideoGravity::resizeAspect;
  container_->setPlayerLayer(playerLayer_);

  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<BasicRenderer> weakSelf = weak_from_this();
  for (const char* name :
       {foundation::kApplicationWillResignActiveNotification, foundation::kApplicationDidEnterBackgroundNotification}) {
    videoObservers_.push_back(
        center.addObserver(this, name, Delivery::postingThread, [weakSelf](const foundation::Notification&) {
          if (auto self = weakSelf.lock()) self->applicationWillLeaveForeground();
        }));
  }
  // Reaching the end takes the same way as a stop by the user. stop() removes this very observer
  // while it runs; the locked self keeps the renderer alive until it returns.
  videoObservers_.push_back(center.addObserver(
      this, media::PlayerItem::didPlayToEndTimeNotification, Delivery::postingThread,
      [weakSelf](const foundation::Notification&) {
        if (auto self = weakSelf.lock()) self->stop();
      },
      playerItem));
  videoObservers_.push_back(center.addObserver(
      this, media::PlayerItem::failedToPlayToEndTimeNotification, Delivery::postingThread,
      [weakSelf](const foundation::Notification& note) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto code = intValue(note.userInfo, media::PlayerItem::failedToPlayToEndTimeErrorKey);
        self->playbackFailed("stopped playing (" + std::to_string(code.value_or(0)) + ")");
      },
      playerItem));
  // Kept apart from videoPlayer_ because releasePlayers needs this item together with statusToken_
  // to end the observation.
  observedItem_ = playerItem;
  // A strong pointer in the observer would make the item own itself through its own callback and
  // never be freed.
  std::weak_ptr<media::PlayerItem> weakItem = playerItem;
  statusToken_ = playerItem->addStatusObserver([weakSelf, weakItem](media::PlayerItem::Status) {
    auto self = weakSelf.lock();
    auto item = weakItem.lock();
    if (self && item) self->playerItemStatusChanged(*item);
  });
  // Belongs to the item, not the renderer: left true from the previous video, it would make the
  // ready status of this one be ignored.
  isReadyPlayed_ = false;
  // An item handed over ready reports no change of status any more.
  if (playerItem->status() != media::PlayerItem::Status::unknown) {
    std::weak_ptr<media::PlayerItem> readyItem = playerItem;
    // Handled on a later turn, so that the code that called this has gone on to play() before the
    // ready status is dealt with.
    dispatch::main().async([weakSelf, readyItem] {
      auto self = weakSelf.lock();
      auto item = readyItem.lock();
      if (self && item) self->playerItemStatusChanged(*item);
    });
  }
}

void BasicRenderer::playerItemStatusChanged(const media::PlayerItem& item) {
  // A posted status may arrive after the player was released or given another item; comparing
  // addresses drops it.
  if (!videoPlayer_ || videoPlayer_->currentItem().get() != &item) return;
  switch (item.status()) {
    case media::PlayerItem::Status::readyToPlay: {
      // Ready can come twice, from the observer and from the posted check. A second pass would
      // report the duration again and turn a video paused in between back to playing.
      if (isReadyPlayed_) return;
      isReadyPlayed_ = true;
      duration_ = item.duration();
      if (duration_ == 0 || std::isnan(duration_)) {
        playbackFailed("has no duration");
        return;
      }
      // A live stream's infinite duration is a usable one.
      resolution_ = item.presentationSize();
      // Taken out even when it is not used, so it applies once. With a length of 120, a start of
      // 90.4 seeks to 90 and a start of 130 plays from the beginning.
      if (auto start = std::exchange(startPosition_, std::nullopt); start && *start < duration_) {
        advancedLogger.info("playback starts at {}", *start);
        videoPlayer_->seek(std::round(*start));
      }
      reporter_.durationNow(duration_);
      // Never played, the player shows the picture at the start position.
      if (startPaused_) {
        // No timer runs while paused; play() sees this state, starts the timer and reports
        // playing.
        setState(BARenderState::paused);
        break;
      }
      startPositionTimer();
      setState(BARenderState::playing);
      break;
    }
    case media::PlayerItem::Status::failed: {
      const auto error = item.error();
      playbackFailed("could not be opened: " + (error ? error->message : std::string()));
      break;
    }
    case media::PlayerItem::Status::unknown:
      break;
  }
}

void BasicRenderer::setupAudioPlayer(const foundation::Url& url) {
  // An audio player that is already loaded is kept; setItem has released the old one before it
  // gets here.
  if (audioPlayer_) return;
  audioPlayer_ = media::AudioPlayer::make(pathOf(url));
  if (!audioPlayer_) {
    // Reported like a stream that cannot be opened, so that the page shows the failure instead
    // of waiting for a start that never comes.
    advancedLogger.error("no audio player for '{}'", url.absoluteString());
    setState(BARenderState::interrupted);
    return;
  }
  audioPlayer_->delegate = std::static_pointer_cast<media::AudioPlayerDelegate>(shared_from_this());
  audioPlayer_->prepareToPlay();
  // The length is known as soon as the file is open, so the start is applied here and not rounded:
  // 12.5 stays 12.5, where the video player would go to 13.
  if (auto start = std::exchange(startPosition_, std::nullopt); start && *start < audioPlayer_->duration()) {
    advancedLogger.info("playback starts at {}", *start);
    audioPlayer_->setCurrentTime(*start);
  }
  std::weak_ptr<BasicRenderer> weakSelf = weak_from_this();
  interruptionObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      this, media::AudioSessionEvents::interruptionNotification, Delivery::postingThread,
      [weakSelf](const foundation::Notification& note) {
        if (auto self = weakSelf.lock()) self->handleInterruption(note);
      },
      media::AudioSessionEvents::sessionObject());
  // By the time this runs the player may have been released, hence the second check. Until then
  // duration_ still holds its earlier value.
  dispatch::main().async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self || !self->audioPlayer_) return;
    self->duration_ = self->audioPlayer_->duration();
    self->reporter_.durationNow(self->duration_);
  });
}

// Leaves item_, state_ and duration_ alone and reports nothing, so callers set the state
// themselves. It can be called with nothing loaded. Observers go before the player's item is
// cleared, so that clearing it cannot call back into this renderer.
void BasicRenderer::releasePlayers() {
  stopPositionTimer();
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const auto& token : videoObservers_) center.removeObserver(token);
  videoObservers_.clear();
  if (observedItem_) observedItem_->removeStatusObserver(statusToken_);
  observedItem_.reset();
  if (interruptionObserver_) center.removeObserver(interruptionObserver_);
  interruptionObserver_.reset();
  if (videoPlayer_) videoPlayer_->replaceCurrentItem(nullptr);
  if (container_) container_->setPlayerLayer(nullptr);
  playerLayer_.reset();
  currentUrl_.reset();
  videoPlayer_.reset();
  audioPlayer_.reset();
}

// Transport controls.

void BasicRenderer::play() {
  // Play while a paused start still loads: it plays once loaded.
  startPaused_ = false;
  // With no player yet, clearing the flag above is all that happens, and a URL answer still on its
  // way then starts playback.
  if (videoPlayer_) {
    // In any other state, such as loading, the player is only told to play; the ready status
    // brings the timer and the report.
    if (state_ == BARenderState::paused) {
      startPositionTimer();
      setState(BARenderState::playing);
    }
    videoPlayer_->play();
  } else if (audioPlayer_) {
    audioPlayer_->play();
    startPositionTimer();
    setState(BARenderState::playing);
  }
}

void BasicRenderer::pause() {
  if (videoPlayer_) videoPlayer_->pause();
  if (audioPlayer_) audioPlayer_->pause();
  stopPositionTimer();
  setState(BARenderState::paused);
}

void BasicRenderer::stop() {
  if (videoPlayer_) videoPlayer_->pause();
  if (audioPlayer_) audioPlayer_->stop();
  setState(BARenderState::stopped);
  // Copied first, because releasePlayers clears currentUrl_ and the request below needs it.
  auto url = currentUrl_;
  releasePlayers();
  if (foundation::Application::shared().state() == foundation::ApplicationState::active) {
    // Only the video setup stores a URL, so after a sound file this has none and sends nothing.
    AdvancedRenderer::sendStopTranscodingForHearthbox(url);
  }
}

void BasicRenderer::seek(double seconds, std::function<void()>) {
  if (videoPlayer_) videoPlayer_->seek(std::round(seconds));
  if (audioPlayer_) audioPlayer_->setCurrentTime(seconds);
}

std::shared_ptr<ui::View> BasicRenderer::view(graphics::Rect frame) {
  container_->setAutoresizesSubviews(false);
  container_->setTranslatesAutoresizingMaskIntoConstraints(false);
  // An empty frame keeps the container where it was.
  if (frame.size.width > 0 && frame.size.height > 0) container_->setFrame(frame);
  return container_;
}

void BasicRenderer::setVolume(int) {}

int BasicRenderer::volume() {
  // Rounded, because a float level of 0.57 times 100 is slightly below 57 and would be cut to 56.
  return static_cast<int>(std::lround(media::AudioSession::shared().outputVolume() * 100.0));
}

void BasicRenderer::setMute(bool) {}

bool BasicRenderer::mute() {
  // Only an exact zero is mute: a level of 0.004 reads as volume 0 but not as muted.
  return media::AudioSession::shared().outputVolume() == 0.0f;
}

// End, failure, the app leaving the foreground, interruptions.

void BasicRenderer::playbackFailed(const std::string& why) {
  // Logged first, since releasePlayers clears the URL. Unlike stop(), this ends in interrupted and
  // sends no request to the server.
  advancedLogger.error("playback of '{}' {}", currentUrl_ ? currentUrl_->absoluteString() : std::string(), why);
  setState(BARenderState::interrupted);
  releasePlayers();
}

void BasicRenderer::audioPlayerDidFinishPlaying(media::AudioPlayer&, bool) {
  stop();
}

void BasicRenderer::audioPlayerDecodeErrorDidOccur(media::AudioPlayer&, int errorCode) {
  playbackFailed("could not be decoded (" + std::to_string(errorCode) + ")");
}

void BasicRenderer::applicationWillLeaveForeground() {
  // Sound streamed through the video player keeps playing in the background.
  if (item_ && item_->type() == BAItemType::audioItem) return;
  // A video still loading or already paused is left alone. The player stays loaded, so play() can
  // go on from here.
  if (state_ == BARenderState::playing) pause();
}

void BasicRenderer::handleInterruption(const foundation::Notification& note) {
  advancedLogger.info("handleInterruption");
  auto type = intValue(note.userInfo, media::AudioSessionEvents::interruptionTypeKey);
  if (!type) return;
  // Only the state and the timer change here; the audio player gets no pause call. The flag
  // records that it was playing, so that a sound the user had paused does not start by itself when
  // the interruption ends.
  if (*type == media::AudioSessionEvents::began) {
    advancedLogger.info("began");
    if (state_ == BARenderState::playing) {
      stopPositionTimer();
      setState(BARenderState::paused);
      interruptedOnPlayback_ = true;
    }
    return;
  }
  advancedLogger.info("ended");
  auto options = intValue(note.userInfo, media::AudioSessionEvents::interruptionOptionKey);
  // An absent option compares unequal too, so without an explicit permission to resume the sound
  // stays paused.
  if (options != media::AudioSessionEvents::optionShouldResume) return;
  advancedLogger.info("should resume");
  if (!interruptedOnPlayback_ || !audioPlayer_) return;
  interruptedOnPlayback_ = false;
  audioPlayer_->prepareToPlay();
  if (auto start = std::exchange(startPosition_, std::nullopt); start && *start < audioPlayer_->duration()) {
    advancedLogger.info("playback starts at {}", *start);
    audioPlayer_->setCurrentTime(*start);
  }
  audioPlayer_->play();
  setState(BARenderState::playing);
  startPositionTimer();
}
