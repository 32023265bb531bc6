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
#include "platform/foundation/Application.h"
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
  // The record went, or the registry with it: a device held paused for the start must not stay so.
  releaseHoldOnExit();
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
  // Quitting sends the device no Stop, and leaves none held paused.
  foundation::NotificationCenter::defaultCenter().addObserver(this, foundation::kApplicationWillTerminateNotification,
                                                              foundation::NotificationCenter::Delivery::postingThread,
                                                              [weakSelf](const foundation::Notification&) {
                                                                if (auto self = weakSelf.lock())
                                                                  self->releaseHoldOnExit();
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
  // The new item takes the device: nothing of the old start is left to release.
  endStart(false);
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
        if (self.option_ && self.option_->startPosition > 0) self.beginStart(self.option_->startPosition);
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
  if (start_) start_->resume = true;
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
  if (start_) start_->resume = false;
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
  // The Stop ends the hold with everything else; nothing may play the device again after it.
  endStart(false);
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
  // The user's place replaces the start position; a start held paused plays on from there once the
  // seek has gone (the device's actions go out in order).
  const bool playOn = startHoldsDevice();
  userSeek(seconds, ++userSeeks_, dispatch::main().now());
  endStart(playOn);
}

void UPnPRenderer::userSeek(double seconds, uint64_t serial, double firstSent) {
  seekTo(seconds, [seconds, serial, firstSent](UPnPRenderer& self, SeekAnswer answer) {
    if (answer != SeekAnswer::notNow || serial != self.userSeeks_) return;
    if (dispatch::main().now() - firstSent >= kSeekShowTime) return;
    std::weak_ptr<UPnPRenderer> weakSelf = self.weak_from_this();
    const uint64_t generation = self.generation_;
    dispatch::main().after(kNotNowRetry, [weakSelf, generation, seconds, serial, firstSent] {
      auto renderer = weakSelf.lock();
      if (!renderer || renderer->generation_ != generation || serial != renderer->userSeeks_) return;
      renderer->userSeek(seconds, serial, firstSent);
    });
  });
}

UPnPRenderer::SeekAnswer UPnPRenderer::readSeekAnswer(const Answer& answer) {
  if (!failed(answer)) return SeekAnswer::taken;
  const auto code = field(answer, "errorCode");
  if (code == "701") return SeekAnswer::notNow;
  if (code == "710") return SeekAnswer::unitUnsupported;
  return SeekAnswer::refused;
}

void UPnPRenderer::seekTo(double seconds, std::function<void(UPnPRenderer&, SeekAnswer)> answered) {
  advancedLogger.info("{} seek to {}. {}", describe(), seconds, device_->displayName());
  auto target = seekTarget(seconds);
  if (!target) return;
  const std::string unit = seekUnit_;
  send(
      kAVTransport, "Seek", {{"InstanceID", "0"}, {"Unit", unit}, {"Target", *target}},
      [seconds, unit, answered](UPnPRenderer& self, const Answer& answer) {
        auto read = readSeekAnswer(answer);
        if (read == SeekAnswer::unitUnsupported && unit == "REL_TIME") {
          // Devices that count time from the start of the media only take absolute targets; the
          // device keeps that unit.
          advancedLogger.info("'{}' takes no REL_TIME seek: ABS_TIME from now on", self.device_->displayName());
          self.seekUnit_ = "ABS_TIME";
          self.seekTo(seconds, answered);
          return;
        }
        if (read == SeekAnswer::unitUnsupported) read = SeekAnswer::refused;
        if (answered) answered(self, read);
      },
      generation_);
}

// The start at a position.

void UPnPRenderer::beginStart(double target) {
  endStart(false);
  start_ = StartAtPosition{.target = target, .began = dispatch::main().now()};
  sendStartSeek();
  askWhereTheStartIs();
}

void UPnPRenderer::sendStartSeek() {
  auto& start = *start_;
  ++start.seeks;
  start.seekInFlight = true;
  start.seekWanted = false;
  start.seekTakenAt.reset();
  start.shownState.reset();
  start.shownPosition.reset();
  seekTo(start.target, [](UPnPRenderer& self, SeekAnswer answer) { self.startSeekAnswered(answer); });
}

void UPnPRenderer::startSeekAnswered(SeekAnswer answer) {
  if (!start_ || start_->phase == StartAtPosition::Phase::watching) return;
  auto& start = *start_;
  start.seekInFlight = false;
  const double now = dispatch::main().now();
  switch (answer) {
    case SeekAnswer::taken:
      start.seekTakenAt = now;
      return;
    case SeekAnswer::notNow:
      start.seekWanted = true;
      start.notNowState = start.lastState;
      start.notNowAt = now;
      // Refused while our hold pauses it: the hold is in the way. It plays on and is sought as it
      // plays.
      if (start.lastState == "PAUSED_PLAYBACK" && start.hold == StartAtPosition::Hold::held && start.resume) {
        advancedLogger.info("'{}' takes no seek while paused: it plays on while it is sought", device_->displayName());
        start.hold = StartAtPosition::Hold::cannot;
        ++start.commands;
        sendStartPlay();
      }
      return;
    case SeekAnswer::unitUnsupported:
    case SeekAnswer::refused:
      advancedLogger.info("'{}' refuses the seek to the start position: it plays from where it is",
                          device_->displayName());
      endStart(true);
      return;
  }
}

void UPnPRenderer::askWhereTheStartIs() {
  if (!start_ || start_->phase == StartAtPosition::Phase::watching || start_->asking) return;
  start_->asking = true;
  const int commands = start_->commands;
  send(
      kAVTransport, "GetTransportInfo", {{"InstanceID", "0"}},
      [commands](UPnPRenderer& self, const Answer& answer) { self.startStateRead(answer, commands); }, generation_);
}

void UPnPRenderer::askWhereTheStartIsLater() {
  if (!start_ || start_->phase == StartAtPosition::Phase::watching) return;
  if (startLater_) startLater_->cancel();
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  const uint64_t generation = generation_;
  startLater_ = dispatch::main().after(kStartCheckInterval, [weakSelf, generation] {
    auto self = weakSelf.lock();
    if (!self || self->generation_ != generation) return;
    self->startLater_.reset();
    self->askWhereTheStartIs();
  });
}

void UPnPRenderer::startStateRead(const Answer& answer, int commands) {
  if (!start_) return;
  std::string state = field(answer, "CurrentTransportState").value_or("");
  if (field(answer, "CurrentTransportStatus") == "ERROR_OCCURRED") state = "ERROR_OCCURRED";
  // Asked before a Play or Pause of the start went out, it tells of the device before it: a pause
  // of our own would be taken for another controller's.
  if (commands != start_->commands) {
    start_->asking = false;
    askWhereTheStartIsLater();
    return;
  }
  if (state != "PLAYING" && state != "PAUSED_PLAYBACK") {
    start_->asking = false;
    judgeStart(state, std::nullopt);
    return;
  }
  send(
      kAVTransport, "GetPositionInfo", {{"InstanceID", "0"}},
      [state, commands](UPnPRenderer& self, const Answer& position) {
        if (!self.start_) return;
        self.start_->asking = false;
        if (commands != self.start_->commands) {
          self.askWhereTheStartIsLater();
          return;
        }
        // A device may still name the track it played before for a moment: its time is not the
        // item's.
        auto track = field(position, "TrackURI");
        const bool ours = !track || self.namesSentMedia(*track);
        self.judgeStart(state, ours ? PeerQuirks::position(position) : std::nullopt);
      },
      generation_);
}

void UPnPRenderer::judgeStart(const std::string& state, std::optional<double> position) {
  using Phase = StartAtPosition::Phase;
  using Hold = StartAtPosition::Hold;
  if (!start_ || start_->phase == Phase::watching) return;
  auto& start = *start_;
  const double now = dispatch::main().now();
  const bool playing = state == "PLAYING";
  const bool paused = state == "PAUSED_PLAYBACK";
  start.lastState = state;
  if (start.firstPlaying ? now - *start.firstPlaying > kStartHoldLimit : now - start.began > kStartLoadLimit) {
    advancedLogger.info("{} is not at the start position {} in time: it plays on from where it is. {}", describe(),
                        start.target, device_->displayName());
    endStart(true, true);
    return;
  }
  // The first read after a seek's answer is what the seek must change to show.
  if (start.seekTakenAt && !start.shownState) {
    start.shownState = state;
    start.shownPosition = position;
    start.shownAt = now;
  }
  if (!playing && !paused) {
    // Buffering, or a state the poll judges: nothing is heard and nothing is sent meanwhile.
    start.sawBusy = start.sawBusy || state == "TRANSITIONING";
    askWhereTheStartIsLater();
    return;
  }
  if (playing && !start.firstPlaying) start.firstPlaying = now;
  if (start.sawBusy) start.loaded = true;
  if (!position) {
    askWhereTheStartIsLater();
    return;
  }
  if (paused && start.resume && (start.hold == Hold::none || start.hold == Hold::cannot)) {
    advancedLogger.info("{} was paused by another controller during its start: it stays so. {}", describe(),
                        device_->displayName());
    endStart(false);
    return;
  }
  const double seconds = *position;
  // Playing on from 0:00:00, it has the media.
  if (playing && seconds > 0) start.loaded = true;
  if (seconds >= start.target - kStartPositionTolerance) {
    start.loaded = true;
    if (paused) {
      if (!start.resume) {
        advancedLogger.info("{} is at the start position {}, paused by the user. {}", describe(), start.target,
                            device_->displayName());
        endStart(false);
        return;
      }
      // Some devices read the target while paused and then play from where they were: it is
      // asked again once it plays.
      advancedLogger.info("{} is at the start position {}: it plays on. {}", describe(), start.target,
                          device_->displayName());
      start.phase = Phase::verifying;
      start.placeRead = seconds;
      start.hold = Hold::none;
      ++start.commands;
      sendStartPlay();
      askWhereTheStartIsLater();
      return;
    }
    if (start.phase == Phase::verifying && seconds < start.placeRead + kPlayedOnFromStart) {
      askWhereTheStartIsLater();
      return;
    }
    advancedLogger.info("{} plays at the start position {}. {}", describe(), start.target, device_->displayName());
    endStart(false, start.phase == Phase::seeking);
    return;
  }
  // Short of the start. A place no start of the item reaches by playing is another controller's.
  const double playedSince = now - start.firstPlaying.value_or(now);
  if (seconds > playedSince + kPositionSlack) {
    advancedLogger.info("{} was sought to {} by another controller during its start: it stays there. {}", describe(),
                        seconds, device_->displayName());
    endStart(true);
    return;
  }
  if (start.phase == Phase::verifying) {
    advancedLogger.info("{} plays at {} after it stood at the start position: seek again. {}", describe(), seconds,
                        device_->displayName());
    start.phase = Phase::seeking;
    start.seekTakenAt.reset();
    if (!start.seekInFlight) {
      start.seekWanted = true;
      start.notNowState.clear();
    }
  }
  if (playing && start.hold == Hold::held) start.hold = Hold::none;  // it plays again of itself
  if (playing && start.hold == Hold::none && start.resume &&
      (!start.pauseNotNowAt || now - *start.pauseNotNowAt >= kNotNowRetry)) {
    holdStart();
  }
  bool due = false;
  if (start.seekInFlight) {
    due = false;
  } else if (start.seekWanted) {
    due = state != start.notNowState || now - start.notNowAt >= kNotNowRetry;
  } else if (start.seekTakenAt) {
    // A position that moved by more than playing explains, or a state other than the hold's own
    // pause, shows that the device acted on the seek: it missed.
    const double waited = now - *start.seekTakenAt;
    const bool holdsOwnPause = paused && start.shownState == "PLAYING" && start.hold != Hold::none;
    const bool stateShown = start.shownState && *start.shownState != state && !holdsOwnPause;
    bool moved = false;
    if (start.shownPosition) {
      const double from = *start.shownPosition;
      const double ranOn = start.shownState == "PLAYING" ? now - start.shownAt : 0;
      moved = seconds < from - kPositionSlack || seconds > from + ranOn + kPositionSlack;
    }
    if (moved) start.loaded = true;
    const bool stillLoading = !start.loaded && now - start.began <= kLoadingSeekWindow &&
                              waited >= kLoadingSeekRetry * (1 << std::min(start.loadingSeeks, 4));
    due = stateShown || moved || stillLoading || waited >= kSeekShowTime;
    if (due && !stateShown && !moved && waited < kSeekShowTime) ++start.loadingSeeks;
  } else {
    due = true;
  }
  if (due) {
    advancedLogger.info("{} is at {} instead of {}: seek again. {}", describe(), seconds, start.target,
                        device_->displayName());
    sendStartSeek();
  }
  askWhereTheStartIsLater();
}

void UPnPRenderer::holdStart() {
  auto& start = *start_;
  start.hold = StartAtPosition::Hold::pausing;
  ++start.commands;
  send(
      kAVTransport, "Pause", {{"InstanceID", "0"}},
      [](UPnPRenderer& self, const Answer& answer) {
        if (!self.start_ || self.start_->hold != StartAtPosition::Hold::pausing) return;
        auto& held = *self.start_;
        if (!failed(answer)) {
          held.hold = StartAtPosition::Hold::held;
        } else if (field(answer, "errorCode") == "701") {
          held.hold = StartAtPosition::Hold::none;
          held.pauseNotNowAt = dispatch::main().now();
        } else {
          // It plays on while it is sought.
          held.hold = StartAtPosition::Hold::cannot;
        }
      },
      generation_);
}

bool UPnPRenderer::startHoldsDevice() const {
  using Hold = StartAtPosition::Hold;
  return start_ && start_->resume && (start_->hold == Hold::held || start_->hold == Hold::pausing);
}

void UPnPRenderer::endStart(bool playOn, bool watch) {
  const bool release = playOn && startHoldsDevice();
  const std::optional<double> target = start_ ? std::optional(start_->target) : std::nullopt;
  start_.reset();
  if (startLater_) std::exchange(startLater_, nullptr)->cancel();
  if (watch && target) {
    start_ = StartAtPosition{.target = *target,
                             .phase = StartAtPosition::Phase::watching,
                             .watchUntil = dispatch::main().now() + kStartLoadLimit};
  }
  if (!release) return;
  advancedLogger.info("{} plays on after the start's hold. {}", describe(), device_->displayName());
  sendStartPlay();
}

void UPnPRenderer::sendStartPlay() {
  send(
      kAVTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}},
      [](UPnPRenderer& self, const Answer& answer) {
        if (failed(answer)) self.setState(BARenderState::interrupted);
      },
      generation_);
}

void UPnPRenderer::releaseHoldOnExit() {
  if (!startHoldsDevice()) return;
  start_.reset();
  advancedLogger.info("'{}' plays on: the start's hold ends with the renderer", device_->displayName());
  device_->postAction(kAVTransport, "Play", Arguments{{"InstanceID", "0"}, {"Speed", "1"}}, [](const Answer&) {});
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
    if (!startHoldsDevice()) setState(BARenderState::paused);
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
  if (start_ && start_->phase == StartAtPosition::Phase::watching) {
    // Position answers come only while the device reports PLAYING. Some devices say PLAYING at once
    // and stay at 0:00:00 until they run, ignoring every seek until then: the first position past
    // 0:00:00 tells whether the start position was taken.
    const double start = start_->target;
    if (*seconds >= start - kStartPositionTolerance || dispatch::main().now() > start_->watchUntil) {
      endStart(false);
    } else if (*seconds > 0) {
      advancedLogger.info("{} plays at {} instead of {}: seek again. {}", describe(), *seconds, start,
                          device_->displayName());
      endStart(false);
      seekTo(start);
      return;
    }
  }
  // While the start runs, a position short of it is a moment before the seek lands (or one of the
  // start the hold keeps from being heard): the screens would show it for a moment.
  if (start_ && *seconds < start_->target - kStartPositionTolerance) return;
  positionAt_ = dispatch::main().now();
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
  // The device holds other media or none, or was stopped: our hold no longer pauses anything.
  endStart(false);
  otherTrackAnswers_ = 0;
  letGo_ = true;
  state_ = BARenderState::stopped;
  RendererReporter::postStopped(weak_from_this().lock());
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, code);
}
