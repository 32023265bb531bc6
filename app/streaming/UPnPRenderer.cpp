#include "app/streaming/UPnPRenderer.h"

#include "app/streaming/RendererReporter.h"
#include "platform/foundation/Text.h"

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/URLHelper.h"
#include "app/model/Util.h"
#include "app/services/AdvancedLogger.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/SSDPExplorer.h"
#include "app/streaming/VideoContainer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kAVTransport = "AVTransport";
constexpr const char* kRenderingControl = "RenderingControl";

// An answer is a failure when the device sent a fault or an HTTP error ("errorCode") or when no
// usable answer came at all ("error": time-out, refused connection, no control URL).
bool failed(const SSDPDevice::ActionAnswer& answer) {
  return answer.contains("errorCode") || answer.contains("error");
}

// Whether the device answered at all, a fault or an HTTP error included: "error" alone says that no
// answer came (time-out, refused connection).
bool deviceAnswered(const SSDPDevice::ActionAnswer& answer) {
  const auto error = answer.find("error");
  return error == answer.end() || error->second == "UPnPError" || answer.contains("errorCode");
}

std::optional<std::string> field(const SSDPDevice::ActionAnswer& answer, const char* name) {
  auto found = answer.find(name);
  if (found == answer.end()) return std::nullopt;
  return found->second;
}

// Devices answer CurrentMute with "0"/"1" as the service defines it, or with "false"/"true".
std::optional<bool> parseMute(std::string_view text) {
  auto value = foundation::trim(text);
  if (value == "1") return true;
  if (value == "0") return false;
  return parseBool(value);
}

bool isVideoOrAudio(const BAMediaItemPtr& item) {
  return item && (item->type() == BAItemType::videoItem || item->type() == BAItemType::audioItem);
}

bool isImage(const BAMediaItemPtr& item) {
  return item && item->type() == BAItemType::imageItem;
}

}  // namespace

UPnPRenderer::UPnPRenderer(SSDPDevicePtr device) : RecordDevice(std::move(device)) {}

UPnPRenderer::~UPnPRenderer() {
  if (observingUnavailable_) foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void UPnPRenderer::observeUnavailableItems() {
  if (observingUnavailable_) return;
  observingUnavailable_ = true;
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kServedItemUnavailableNotification, foundation::NotificationCenter::Delivery::postingThread,
      [weakSelf](const foundation::Notification& note) {
        auto self = weakSelf.lock();
        if (!self || !self->item_ || note.object.get() != self->item_.get()) return;
        if (self->letGo_ || self->state_ == BARenderState::stopped || self->state_ == BARenderState::fileError) return;
        advancedLogger.info("'{}' cannot fetch {}: this computer could not hand it out", self->device_->displayName(),
                            self->item_->title());
        self->stopTimer();
        self->setState(BARenderState::fileError);
      });
}

std::optional<std::string> UPnPRenderer::localAddress() const {
  if (auto local = device_->properties.get("localHost")) return local;
  // The network that reaches the device, so that the URLs it is handed lead back here.
  if (auto toward = SSDPExplorer::localAddress(host())) return toward;
  return SSDPExplorer::localAddress(std::nullopt);
}

std::string UPnPRenderer::describe() const {
  return fmt::format("<UPnPRenderer: {}>", fmt::ptr(this));
}

void UPnPRenderer::setPosition(double seconds) {
  if (seconds == position_) return;
  position_ = seconds;
  RendererReporter::positionLater(weak_from_this(), seconds);
}

void UPnPRenderer::setState(BARenderState state) {
  if (state == state_) return;
  state_ = state;
  RendererReporter::postPlayingOrStopped(weak_from_this().lock(), state);
  RendererReporter::stateLater(weak_from_this(), state);
}

std::string UPnPRenderer::protocolInfo() const {
  return device_->properties.get("Sink").value_or("");
}

void UPnPRenderer::send(const std::string& service, const std::string& action, Arguments arguments,
                        std::function<void(UPnPRenderer&, const Answer&)> handle, std::optional<uint64_t> generation) {
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  device_->postAction(service, action, std::move(arguments),
                      [weakSelf, handle = std::move(handle), generation](const Answer& answer) {
                        if (!handle) return;
                        auto self = weakSelf.lock();
                        if (!self) return;
                        if (generation && *generation != self->generation_) return;
                        handle(*self, answer);
                      });
}

void UPnPRenderer::sendStop() {
  send(kAVTransport, "Stop", {{"InstanceID", "0"}});
}

// Starting an item.

void UPnPRenderer::setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  advancedLogger.info("{} setItem. {}", describe(), device_->displayName());
  observeUnavailableItems();
  stopTimer();
  ++generation_;
  endStartCheck();
  startToConfirm_.reset();
  letGo_ = false;
  otherTrackAnswers_ = 0;
  trackDuration_ = 0;
  positionAt_.reset();
  unansweredSince_.reset();
  playingAnswerAt_.reset();
  lastAnswerPlaying_ = false;
  notAnswering_ = false;
  sentUrl_.clear();
  item_ = item;
  option_ = option ? option : std::make_shared<PreviewOption>();
  position_ = 0;
  state_ = BARenderState::stopped;
  prepare(item_, option_);
}

void UPnPRenderer::prepare(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  advancedLogger.info("{} prepare. {}", describe(), device_->displayName());
  if (protocolInfo().empty()) getProtocolInfo();
  if (isVideoOrAudio(item)) {
    // Once the app knows a volume it keeps it: some devices read it back a step lower (PeerQuirks).
    if (volume_ < 0) {
      send(kRenderingControl, "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}},
           [](UPnPRenderer& self, const Answer& answer) {
             if (auto text = field(answer, "CurrentVolume")) {
               if (auto volume = PeerQuirks::volume(*text)) self.volume_ = *volume;
             }
           });
    }
    if (!mute_) {
      send(kRenderingControl, "GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}},
           [](UPnPRenderer& self, const Answer& answer) {
             if (auto text = field(answer, "CurrentMute")) {
               if (auto mute = parseMute(*text)) self.mute_ = *mute;
             }
           });
    }
  }
  setState(BARenderState::loading);
  UPnPMediaInfoPtr info = item ? item->makeUPnPMediaInfo(option, localBaseUrl()) : nullptr;
  if (!info) {
    setState(BARenderState::interrupted);
    return;
  }
  setUrl(info->url, info->metaData);
}

void UPnPRenderer::getProtocolInfo() {
  std::weak_ptr<SSDPDevice> weakDevice = device_;
  device_->postAction("ConnectionManager", "GetProtocolInfo", std::nullopt, [weakDevice](const Answer& answer) {
    if (auto device = weakDevice.lock()) SSDPDevice::handleProtocolInfo(answer, device);
  });
}

void UPnPRenderer::setUrl(const std::string& url, const std::string& meta) {
  advancedLogger.info("{} setUrl {}. {}", describe(), url, device_->displayName());
  if (url.empty()) {
    setState(BARenderState::interrupted);
    return;
  }
  transitionRetries_ = 0;
  sentUrl_ = url;
  bool skipStop = isImage(item_) && PeerQuirks::matches(PeerRule::photoWithoutStop, device_->displayName());
  if (!skipStop) sendStop();
  setAVTransportURI(url, meta);
}

void UPnPRenderer::setAVTransportURI(const std::string& url, const std::string& meta) {
  DataModel::shared().playingItem = item_;
  advancedLogger.info("'{}' setAVTransportURI '{}'", device_->displayName(), url);
  // The record escapes every argument value once when it writes the request.
  send(
      kAVTransport, "SetAVTransportURI", {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", meta}},
      [url, meta](UPnPRenderer& self, const Answer& answer) { self.transportURIAnswered(answer, url, meta); },
      generation_);
}

void UPnPRenderer::transportURIAnswered(const Answer& answer, const std::string& url, const std::string& meta) {
  if (!failed(answer)) {
    sendPlayAfterTransportURI(generation_);
    return;
  }
  auto code = field(answer, "errorCode").value_or("");
  advancedLogger.info("'{}' setAVTransportURI error '{}' '{}'", device_->displayName(), url,
                      code.empty() ? field(answer, "error").value_or("") : code);
  if (code == "705" && transitionRetries_ < kMaxTransitionRetries) {
    ++transitionRetries_;
    sendStop();
    setAVTransportURI(url, meta);
    return;
  }
  if (code == "403") {
    if (state_ == BARenderState::interrupted) return;
    state_ = BARenderState::interrupted;
    RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, 403);
    return;
  }
  setState(BARenderState::interrupted);
}

void UPnPRenderer::sendPlayAfterTransportURI(uint64_t generation) {
  send(
      kAVTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}},
      [](UPnPRenderer& self, const Answer& answer) {
        if (failed(answer)) {
          self.setState(BARenderState::interrupted);
          return;
        }
        if (self.option_ && self.option_->startPosition > 0) {
          self.startCheck_ = StartCheck{.position = self.option_->startPosition, .seeks = 1};
          self.seekTo(self.option_->startPosition, [](UPnPRenderer& renderer, const Answer& sought) {
            if (!renderer.startSeekRefused(sought)) renderer.checkStart();
          });
        }
        self.stopRetryTimes_ = 0;
        self.failedPolls_ = 0;
        self.unansweredSince_.reset();
        std::weak_ptr<UPnPRenderer> weakSelf = self.weak_from_this();
        self.timer_.start(kPollInterval, [weakSelf] {
          if (auto renderer = weakSelf.lock()) renderer->onTimer();
        });
        if (isVideoOrAudio(self.item_)) {
          RendererReporter::durationLater(weakSelf, Util::parseDuration(self.item_->duration()));
        }
      },
      generation);
}

// Transport controls.

void UPnPRenderer::play() {
  if (letGo_) return;
  if (startCheck_) startCheck_->resume = true;
  advancedLogger.info("{} play. {}", describe(), device_->displayName());
  send(
      kAVTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}},
      [](UPnPRenderer& self, const Answer& answer) {
        if (failed(answer)) {
          self.setState(BARenderState::interrupted);
          return;
        }
        // Known at once, so that a pause tapped right after is not taken for a second play; the
        // poll confirms it.
        self.setState(BARenderState::playing);
      },
      generation_);
}

void UPnPRenderer::pause() {
  if (letGo_) return;
  // A start held paused stays paused once its seek lands.
  if (startCheck_) startCheck_->resume = false;
  advancedLogger.info("{} pause. {}", describe(), device_->displayName());
  send(
      kAVTransport, "Pause", {{"InstanceID", "0"}},
      [](UPnPRenderer& self, const Answer& answer) {
        // A refused pause leaves the state to the poll. Otherwise it is known at once, so that a
        // play tapped right after is not lost.
        if (!failed(answer)) self.setState(BARenderState::paused);
      },
      generation_);
}

void UPnPRenderer::stop() {
  stopTimer();
  if (state_ == BARenderState::stopped) return;
  // Answers still on their way belong to what the user just stopped: a late SetAVTransportURI
  // answer must not send Play again.
  ++generation_;
  endStartCheck();
  startToConfirm_.reset();
  state_ = BARenderState::stopped;
  advancedLogger.info("{} stop. {}", describe(), device_->displayName());
  sendStop();
  setPosition(0);
  RendererReporter::postStopped(weak_from_this().lock());
}

std::optional<std::string> UPnPRenderer::seekTarget(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 3600.0 * 1e6) return std::nullopt;
  auto whole = static_cast<int64_t>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(whole / 3600),
                static_cast<int>(whole % 3600 / 60), static_cast<int>(whole % 60));
  return std::string(text);
}

void UPnPRenderer::seek(double seconds, std::function<void()>) {
  if (letGo_) return;
  startToConfirm_.reset();
  seekTo(seconds);
  // The user's place replaces the start position; a start held paused plays on from there.
  finishStartCheck();
}

void UPnPRenderer::seekTo(double seconds, std::function<void(UPnPRenderer&, const Answer&)> answered) {
  advancedLogger.info("{} seek to {}. {}", describe(), seconds, device_->displayName());
  auto target = seekTarget(seconds);
  if (!target) return;
  send(
      kAVTransport, "Seek", {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", *target}},
      [target = *target, answered](UPnPRenderer& self, const Answer& answer) {
        if (field(answer, "error") != "UPnPError") {
          if (answered) answered(self, answer);
          return;
        }
        // Devices that count time from the start of the media only take absolute targets.
        self.send(
            kAVTransport, "Seek", {{"InstanceID", "0"}, {"Unit", "ABS_TIME"}, {"Target", target}},
            [answered](UPnPRenderer& renderer, const Answer& absolute) {
              if (answered) answered(renderer, absolute);
            },
            self.generation_);
      },
      generation_);
}

bool UPnPRenderer::startSeekRefused(const Answer& answer) {
  auto code = field(answer, "errorCode");
  // 701: the device cannot seek yet (still TRANSITIONING); it may take the seek once it plays.
  if (!code || *code == "701") return false;
  advancedLogger.info("'{}' refuses the seek to the start position ({}): it plays from where it is",
                      device_->displayName(), peerTextForLog(*code));
  finishStartCheck();
  return true;
}

// The start position's checks.

void UPnPRenderer::checkStart() {
  if (!startCheck_) return;
  if (++startCheck_->checks > kStartChecks) {
    // A slow start: the poll sees where the device first plays, and seeks once more when it is
    // well before the start.
    const double start = startCheck_->position;
    finishStartCheck();
    startToConfirm_ = start;
    return;
  }
  send(
      kAVTransport, "GetTransportInfo", {{"InstanceID", "0"}},
      [](UPnPRenderer& self, const Answer& answer) { self.startStateAnswered(answer); }, generation_);
}

void UPnPRenderer::checkStartLater() {
  if (!startCheck_) return;
  if (startCheckLater_) startCheckLater_->cancel();
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  const uint64_t generation = generation_;
  startCheckLater_ = dispatch::main().after(kStartCheckInterval, [weakSelf, generation] {
    auto self = weakSelf.lock();
    if (!self || self->generation_ != generation) return;
    self->startCheckLater_.reset();
    self->checkStart();
  });
}

void UPnPRenderer::startStateAnswered(const Answer& answer) {
  if (!startCheck_) return;
  const auto state = field(answer, "CurrentTransportState");
  const bool playing = state == "PLAYING";
  // Paused by the hold (or by the user): where it stands is where it will play from.
  const bool paused = state == "PAUSED_PLAYBACK" && (startCheck_->held || !startCheck_->resume);
  // Until then (TRANSITIONING, a refused or lost question, a stop the poll will judge) it is asked
  // again shortly.
  if ((!playing && !paused) || field(answer, "CurrentTransportStatus") == "ERROR_OCCURRED") {
    checkStartLater();
    return;
  }
  send(
      kAVTransport, "GetPositionInfo", {{"InstanceID", "0"}},
      [playing](UPnPRenderer& self, const Answer& answer) { self.startPositionAnswered(answer, playing); },
      generation_);
}

void UPnPRenderer::startPositionAnswered(const Answer& answer, bool playing) {
  if (!startCheck_) return;
  // A device may still name the track it played before for a moment: its time is not the item's.
  if (auto track = field(answer, "TrackURI"); track && !namesSentMedia(*track)) {
    checkStartLater();
    return;
  }
  auto seconds = PeerQuirks::position(answer);
  if (!seconds) {
    checkStartLater();
    return;
  }
  const double start = startCheck_->position;
  if (*seconds >= start - kStartPositionTolerance) {
    advancedLogger.info("{} is at the start position {}. {}", describe(), start, device_->displayName());
    finishStartCheck();
    return;
  }
  if (startCheck_->seeks >= kStartSeeks) {
    advancedLogger.info("{} is at {} after {} seeks to {}: it plays on from there. {}", describe(), *seconds,
                        startCheck_->seeks, start, device_->displayName());
    finishStartCheck();
    // A device slow to buffer (a busy one) may take the seek later: the poll still seeks once more
    // when it plays well before the start.
    startToConfirm_ = start;
    return;
  }
  ++startCheck_->seeks;
  advancedLogger.info("{} is at {} instead of {}: seek again. {}", describe(), *seconds, start, device_->displayName());
  if (playing && !startCheck_->held && !startCheck_->holding && !startCheck_->cannotHold && startCheck_->resume) {
    // It plays the start: held paused until the seek lands, so that no more of it is heard. A
    // device that refuses the pause plays on while it is sought.
    startCheck_->holding = true;
    send(
        kAVTransport, "Pause", {{"InstanceID", "0"}},
        [](UPnPRenderer& self, const Answer& paused) {
          if (!self.startCheck_) return;
          self.startCheck_->holding = false;
          self.startCheck_->held = !failed(paused);
          self.startCheck_->cannotHold = failed(paused);
        },
        generation_);
  }
  seekTo(start, [](UPnPRenderer& self, const Answer& sought) {
    if (!self.startSeekRefused(sought)) self.checkStartLater();
  });
}

bool UPnPRenderer::isStartHeld() const {
  return startCheck_ && (startCheck_->held || startCheck_->holding) && startCheck_->resume;
}

void UPnPRenderer::finishStartCheck() {
  const bool resume = isStartHeld();
  endStartCheck();
  if (!resume) return;
  advancedLogger.info("{} plays on after the start's hold. {}", describe(), device_->displayName());
  send(
      kAVTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}},
      [](UPnPRenderer& self, const Answer& answer) {
        if (failed(answer)) self.setState(BARenderState::interrupted);
      },
      generation_);
}

void UPnPRenderer::endStartCheck() {
  startCheck_.reset();
  if (startCheckLater_) std::exchange(startCheckLater_, nullptr)->cancel();
}

std::shared_ptr<ui::View> UPnPRenderer::view(graphics::Rect frame) {
  return videoContainer(container_, frame);
}

void UPnPRenderer::setVolume(int volume) {
  volume_ = volume;
  userVolume_ = volume;
  ++volumeSets_;
  send(kRenderingControl, "SetVolume",
       {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(volume)}});
}

void UPnPRenderer::setMute(bool mute) {
  mute_ = mute;
  ++muteSets_;
  send(kRenderingControl, "SetMute", {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", mute ? "1" : "0"}});
}

void UPnPRenderer::refreshVolume(std::function<void()> done) {
  auto waiting = std::make_shared<int>(2);
  auto answered = [waiting, done = std::move(done)] {
    if (--*waiting == 0 && done) done();
  };
  const uint64_t volumeSets = volumeSets_;
  send(
      kRenderingControl, "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}},
      [volumeSets, answered](UPnPRenderer& self, const Answer& answer) {
        auto text = field(answer, "CurrentVolume");
        auto read = text ? PeerQuirks::volume(*text) : std::nullopt;
        if (read && volumeSets == self.volumeSets_ && !(self.userVolume_ && std::abs(*read - *self.userVolume_) <= 1)) {
          self.volume_ = *read;
          self.userVolume_.reset();
        }
        answered();
      });
  const uint64_t muteSets = muteSets_;
  send(kRenderingControl, "GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}},
       [muteSets, answered](UPnPRenderer& self, const Answer& answer) {
         auto text = field(answer, "CurrentMute");
         auto read = text ? parseMute(*text) : std::nullopt;
         if (read && muteSets == self.muteSets_) self.mute_ = *read;
         answered();
       });
}

foundation::Url UPnPRenderer::localBaseUrl() const {
  return LocalHTTPServer::shared().baseUrl(localAddress());
}

// The poll.

void UPnPRenderer::stopTimer() {
  timer_.stop();
}

void UPnPRenderer::onTimer() {
  if (pollOutstanding_) {
    // A device that does not answer leaves the poll outstanding until the action's deadline.
    checkSilence();
    return;
  }
  pollOutstanding_ = true;
  if (!unansweredSince_) unansweredSince_ = dispatch::main().now();
  uint64_t generation = generation_;
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  device_->postAction(kAVTransport, "GetTransportInfo", Arguments{{"InstanceID", "0"}},
                      [weakSelf, generation](const Answer& answer) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        self->transportInfoAnswered(answer, generation);
                      });
}

void UPnPRenderer::transportInfoAnswered(const Answer& answer, uint64_t generation) {
  if (generation != generation_) {
    pollOutstanding_ = false;
    return;
  }
  auto state = field(answer, "CurrentTransportState");
  if (!state) {
    pollOutstanding_ = false;
    if (failed(answer)) pollFailed();
    return;
  }
  failedPolls_ = 0;
  const double now = dispatch::main().now();
  unansweredSince_.reset();
  const bool playedUpToNow = std::exchange(lastAnswerPlaying_, false);
  if (std::exchange(notAnswering_, false)) {
    advancedLogger.info("'{}' answers again", device_->displayName());
  }
  std::string transportState = *state;
  if (field(answer, "CurrentTransportStatus") == "ERROR_OCCURRED") transportState = "ERROR_OCCURRED";
  advancedLogger.info("get state {}", transportState);
  if (transportState == "PLAYING") {
    lastAnswerPlaying_ = true;
    playingAnswerAt_ = now;
  }

  bool positionRequested = false;
  if (transportState == "PLAYING") {
    if (!isImage(item_)) {
      positionRequested = true;
      finishPoll("GetPositionInfo", generation, &UPnPRenderer::positionAnswered);
    }
    setState(BARenderState::playing);
    if (isImage(item_)) stopTimer();
  } else if (transportState == "PAUSED_PLAYBACK") {
    // The start's hold is no pause of the user's.
    if (!isStartHeld()) setState(BARenderState::paused);
  } else if (transportState == "TRANSITIONING") {
    setState(BARenderState::loading);
  } else if (transportState == "STOPPED" || transportState == "NO_MEDIA_PRESENT") {
    if (state_ == BARenderState::loading) {
      if (++stopRetryTimes_ >= kStoppedPollsBeforeStopped) {
        stopTimer();
        setState(BARenderState::stopped);
      }
    } else if (state_ != BARenderState::stopped) {
      reachedAtStop_ = reachedPosition(playedUpToNow);
      // The poll stays outstanding until the device says what it holds.
      finishPoll("GetMediaInfo", generation, &UPnPRenderer::mediaInfoAnswered);
      return;
    }
  } else if (transportState == "ERROR_OCCURRED") {
    if (item_ && !URLHelper::isTimelapse(*item_)) {
      stopTimer();
      setState(BARenderState::interrupted);
    }
  }
  if (!positionRequested) pollOutstanding_ = false;
}

void UPnPRenderer::pollFailed() {
  lastAnswerPlaying_ = false;
  if (state_ == BARenderState::loading && ++failedPolls_ >= kMaxFailedPollsWhileLoading) {
    stopTimer();
    setState(BARenderState::interrupted);
    return;
  }
  checkSilence();
}

void UPnPRenderer::checkSilence() {
  if (notAnswering_ || !unansweredSince_) return;
  if (state_ != BARenderState::playing && state_ != BARenderState::paused) return;
  const double silent = dispatch::main().now() - *unansweredSince_;
  if (silent < kSilenceBeforeNotAnswering) return;
  advancedLogger.info("'{}' has not answered for {:.0f} s: it reads interrupted until it answers again",
                      device_->displayName(), silent);
  notAnswering_ = true;
  // The device may still play: no "RendererStoppped", and the poll goes on.
  state_ = BARenderState::interrupted;
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, kRenderCodeNotAnswering);
}

double UPnPRenderer::reachedPosition(bool playedUpToNow) const {
  if (!positionAt_) return position_;
  const double now = dispatch::main().now();
  double until = now;
  if (!playedUpToNow) until = playingAnswerAt_ ? std::min(now, *playingAnswerAt_ + kPollInterval) : *positionAt_;
  return position_ + std::max(0.0, until - *positionAt_);
}

void UPnPRenderer::positionAnswered(const Answer& answer) {
  if (!timer_.isRunning()) return;
  if (auto track = field(answer, "TrackURI"); track && !namesSentMedia(*track)) {
    // The position is the other media's: it is no place of the item.
    if (++otherTrackAnswers_ >= kOtherTrackAnswers) {
      letGo(kRenderCodeOtherMedia, fmt::format("it plays '{}', not what the app sent it", peerTextForLog(*track)));
    }
    return;
  } else {
    otherTrackAnswers_ = 0;
  }
  if (auto length = field(answer, "TrackDuration")) {
    const double parsed = Util::parseDuration(*length);
    if (std::isfinite(parsed) && parsed > 0) trackDuration_ = parsed;
  }
  auto seconds = PeerQuirks::position(answer);
  if (!seconds) return;
  // While the start position's checks run, a position short of it is a moment before the seek
  // lands: the screens would show it for a moment.
  if (startCheck_ && *seconds < startCheck_->position - kStartPositionTolerance) return;
  positionAt_ = dispatch::main().now();
  // Position answers come only while the device reports PLAYING. Some devices say PLAYING at once
  // and stay at 0:00:00 until their pipeline runs, ignoring every seek until then: the first
  // position past 0:00:00 tells whether the start position was taken.
  if (startToConfirm_ && *seconds > 0) {
    const double start = *std::exchange(startToConfirm_, std::nullopt);
    if (*seconds < start - kStartPositionTolerance) {
      advancedLogger.info("{} plays at {} instead of {}: seek again. {}", describe(), *seconds, start,
                          device_->displayName());
      seekTo(start);
      // The screens would show the early position for a moment; the next poll brings the one sought.
      return;
    }
  }
  setPosition(*seconds);
}

// What the device plays.

bool UPnPRenderer::namesSentMedia(const std::string& uri) const {
  const auto named = foundation::trim(uri);
  if (named.empty() || named == "NOT_IMPLEMENTED" || sentUrl_.empty()) return true;
  if (named == sentUrl_) return true;
  // A device may name the host in a form of its own; the path (a fresh name for every item this
  // computer serves) tells the media apart.
  const auto pathOf = [](std::string_view url) -> std::string_view {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    const auto path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? std::string_view() : url.substr(path);
  };
  const auto path = pathOf(named);
  return !path.empty() && path == pathOf(sentUrl_);
}

void UPnPRenderer::finishPoll(const char* action, uint64_t generation, void (UPnPRenderer::*answered)(const Answer&)) {
  if (!unansweredSince_) unansweredSince_ = dispatch::main().now();
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  device_->postAction(kAVTransport, action, Arguments{{"InstanceID", "0"}},
                      [weakSelf, generation, answered](const Answer& answer) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        self->pollOutstanding_ = false;
                        if (deviceAnswered(answer)) self->unansweredSince_.reset();
                        if (generation != self->generation_) return;
                        ((*self).*answered)(answer);
                      });
}

void UPnPRenderer::mediaInfoAnswered(const Answer& answer) {
  // gmediarender forgets the URL once a track has played out: the item's length, or the device's,
  // tells that end from a restart or a stop from outside.
  const double itemLength = item_ ? Util::parseDuration(item_->duration()) : 0;
  const auto isLength = [](double length) { return std::isfinite(length) && length > 0; };
  const auto nearTheEnd = [this, &isLength](double length) {
    return isLength(length) && reachedAtStop_ >= length - kEndTolerance;
  };
  const bool lengthKnown = isLength(itemLength) || isLength(trackDuration_);
  const bool atTheEnd = nearTheEnd(itemLength) || nearTheEnd(trackDuration_);
  // An answer leaves out an empty CurrentURI: a device that holds no media answers with its other
  // values only. One with no values at all says nothing.
  const bool cannotSay = failed(answer) || answer.empty();
  const std::string current{foundation::trim(field(answer, "CurrentURI").value_or(""))};
  if (atTheEnd) {
    stopTimer();
    setState(BARenderState::stopped);
    return;
  }
  if (cannotSay || (!current.empty() && namesSentMedia(current))) {
    // Still the item, well before its end: the device's remote or another controller stopped it.
    // Without a length to tell, the stop is the end.
    if (!lengthKnown) {
      stopTimer();
      setState(BARenderState::stopped);
      return;
    }
    letGo(kRenderCodeStoppedElsewhere,
          fmt::format("it was stopped at {:.0f} s, before the item's end", reachedAtStop_));
    return;
  }
  if (current.empty()) {
    letGo(kRenderCodeMediaGone, "it holds no media now (it was restarted)");
  } else {
    letGo(kRenderCodeOtherMedia, fmt::format("it plays '{}', not what the app sent it", peerTextForLog(current)));
  }
}

void UPnPRenderer::letGo(int code, const std::string& why) {
  advancedLogger.info("'{}': {}; it is let go", device_->displayName(), why);
  stopTimer();
  notAnswering_ = false;
  ++generation_;
  endStartCheck();
  startToConfirm_.reset();
  otherTrackAnswers_ = 0;
  letGo_ = true;
  state_ = BARenderState::stopped;
  RendererReporter::postStopped(weak_from_this().lock());
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, code);
}
