/*
 * Plays items on one UPnP renderer through its AVTransport and RenderingControl services.
 * `setItem` leads through `prepare` and `setUrl` to a Stop, a SetAVTransportURI and a Play, and
 * the answered Play starts the poll. `conversation_` judges the answers and decides on retries and
 * on the start at a position; the code here sends what it asks for and feeds the answers back.
 * Each poll reads the transport state and then, if needed, the position or the media held.
 * `generation_` rises with a new item, a stop or a letting go, and answers to item requests of an
 * older generation are dropped.
 */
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

// An absent value and an empty one stay distinct; `mediaInfoAnswered` and the mute and volume
// reads rely on telling them apart or on skipping what is absent.
std::optional<std::string> field(const SSDPDevice::ActionAnswer& answer, const char* name) {
  auto found = answer.find(name);
  if (found == answer.end()) return std::nullopt;
  return found->second;
}

// Devices answer CurrentMute with "0"/"1" as the service defines it, or with "false"/"true".
std::optional<bool> parseMute(std::string_view text) {
  // Surrounding blanks are ignored, so " 1 " reads as muted. Whatever is neither digit is left to
  // `parseBool`.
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

// Whether the device took the action (an answer without a fault, an HTTP error or silence).
bool taken(const SSDPDevice::ActionAnswer& answer) {
  return TvConversation::read(answer) == TvConversation::Reading::done;
}

}  // namespace

UPnPRenderer::UPnPRenderer(SSDPDevicePtr device) : RecordDevice(std::move(device)) {}

// Weak pointers to this renderer no longer lock here, so nothing may depend on an answer coming
// back: the release posts its Play with an empty handler.
UPnPRenderer::~UPnPRenderer() {
  if (clockTurn_) clockTurn_->cancel();
  if (observingUnavailable_) foundation::NotificationCenter::defaultCenter().removeObserver(this);
  // The record went, or the registry with it: a device held paused for the start must not stay so.
  releaseHoldOnExit();
  // Whoever waits for the Stop goes on: there is nothing left to wait for.
  if (!stopWaiters_.empty()) {
    // The waiters run in a later turn of the main queue, when this object is gone, and so cannot
    // reach into a half-destroyed renderer.
    dispatch::main().async([waiters = std::move(stopWaiters_)] {
      for (const auto& done : waiters) done();
    });
  }
}

void UPnPRenderer::observeUnavailableItems() {
  // Registered with the first item and then kept: the constructor could not do it, as
  // `weak_from_this` is still empty there, and a second registration would handle each
  // notification twice.
  if (observingUnavailable_) return;
  observingUnavailable_ = true;
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kServedItemUnavailableNotification, foundation::NotificationCenter::Delivery::postingThread,
      [weakSelf](const foundation::Notification& note) {
        auto self = weakSelf.lock();
        // The notification is about one item, told by its address. Failures of an earlier item or
        // of another renderer's item are not ours.
        if (!self || !self->item_ || note.object.get() != self->item_.get()) return;
        if (self->conversation_.released() || self->state_ == BARenderState::stopped || self->state_ == BARenderState::fileError) return;
        advancedLogger.info("'{}' cannot fetch {}: this computer could not hand it out", self->device_->displayName(),
                            self->item_->title());
        // The poll stops before the state is set, or its next answer could replace the file error
        // with whatever the device says it is doing.
        self->stopTimer();
        self->setState(BARenderState::fileError);
      });
  // Quitting sends the device no Stop, and leaves none held paused.
  foundation::NotificationCenter::defaultCenter().addObserver(this, foundation::kApplicationWillTerminateNotification,
                                                              foundation::NotificationCenter::Delivery::postingThread,
                                                              [weakSelf](const foundation::Notification&) {
                                                                if (auto self = weakSelf.lock())
                                                                  self->releaseHoldOnExit(true);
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
  // An unchanged place is not reported again. `position_` holds the new value at once, the report
  // follows later.
  if (seconds == position_) return;
  position_ = seconds;
  RendererReporter::positionLater(weak_from_this(), seconds);
}

// The state is stored before the reports go out, so a listener that reads it back sees the new
// one. Code that writes `state_` directly chooses its reports itself: it adds a reason code,
// leaves out the playing or stopped notification, or reports nothing, as `setItem` does.
void UPnPRenderer::setState(BARenderState state) {
  if (state == state_) return;
  state_ = state;
  RendererReporter::postPlayingOrStopped(weak_from_this().lock(), state);
  RendererReporter::stateLater(weak_from_this(), state);
}

std::string UPnPRenderer::protocolInfo() const {
  return device_->properties.get("Sink").value_or("");
}

// Posts one action and guards its answer. Without a generation the answer counts whatever item is
// current, which suits volume and Stop; with one, it is dropped once the item has changed or was
// stopped. `command` picks the kind of turn the record gives the request.
void UPnPRenderer::send(const std::string& service, const std::string& action, Arguments arguments,
                        std::function<void(UPnPRenderer&, const Answer&)> handle, std::optional<uint64_t> generation,
                        bool command) {
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  device_->postAction(
      service, action, std::move(arguments),
      [weakSelf, handle = std::move(handle), generation](const Answer& answer) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Noted before the generation is compared: even an answer to an outdated request proves
        // that this device does answer, and the verdicts on retries depend on that.
        if (TvConversation::answered(answer)) self->manners().answered = true;
        if (!handle) return;
        if (generation && *generation != self->generation_) return;
        handle(*self, answer);
      },
      command ? SSDPDevice::Turn::command : SSDPDevice::Turn::inTurn);
}

void UPnPRenderer::command(Sending sending, std::function<void(UPnPRenderer&, Then, const Answer&)> then,
                           std::function<bool(const UPnPRenderer&)> wanted) {
  // The time is stamped on the first try only, so the span given to the verdict covers all tries
  // together.
  if (sending.tries == 1) sending.firstSent = dispatch::main().now();
  // Copied out before the call below: the lambda there moves `sending` away, and the order in
  // which a call's arguments are evaluated is not fixed.
  const std::string service = sending.service;
  const std::string action = sending.action;
  Arguments arguments = sending.arguments;
  const auto generation = sending.generation;
  send(
      service, action, std::move(arguments),
      [sending = std::move(sending), then = std::move(then), wanted = std::move(wanted)](UPnPRenderer& self,
                                                                                         const Answer& answer) mutable {
        const double now = dispatch::main().now();
        // The conversation decides from the answer, the number of tries and the time spent. Three
        // verdicts lead to another sending; any other ends the command and goes to `then`.
        const Then verdict =
            TvConversation::answered(sending.kind, TvConversation::read(answer), sending.tries, now - sending.firstSent,
                                     self.manners().answered, self.state_ == BARenderState::playing);
        const bool again = verdict == Then::again || verdict == Then::againLater || verdict == Then::stopAndAgain;
        if (!again) {
          if (then) then(self, verdict, answer);
          return;
        }
        // A command no longer wanted ends here without a call of `then`: a newer one has taken its
        // place and will report for itself.
        if (wanted && !wanted(self)) return;
        if (verdict != Then::againLater) {
          advancedLogger.info("'{}' {} {}: sent again", self.device_->displayName(), sending.action,
                              verdict == Then::again ? "got no answer" : "was refused for now");
        }
        ++sending.tries;
        // The extra Stop is posted before the command is repeated, so that the device is asked to
        // let go of what it is doing first.
        if (verdict == Then::stopAndAgain) self.sendStop();
        if (verdict != Then::againLater) {
          self.command(std::move(sending), std::move(then), std::move(wanted));
          return;
        }
        std::weak_ptr<UPnPRenderer> weak = self.weak_from_this();
        dispatch::main().after(kNotNowRetry, [weak, sending = std::move(sending), then = std::move(then),
                                              wanted = std::move(wanted)]() mutable {
          auto renderer = weak.lock();
          // The wait leaves time for another item or another tap, so both the generation and
          // `wanted` are asked again before the sending.
          if (!renderer || (sending.generation && *sending.generation != renderer->generation_)) return;
          if (wanted && !wanted(*renderer)) return;
          renderer->command(std::move(sending), std::move(then), std::move(wanted));
        });
      },
      generation, true);
}

void UPnPRenderer::interruptWith(int code) {
  // The first reason stands: a later failure of the same item must not replace the code already
  // shown.
  if (state_ == BARenderState::interrupted) return;
  state_ = BARenderState::interrupted;
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, code);
}

// Sent without a generation and without `wanted`, so that the final verdict arrives even after the
// item has changed and `stopsOnTheWay_` gets back to zero.
void UPnPRenderer::sendStop() {
  ++stopsOnTheWay_;
  // A Stop that got no answer goes again: a move here waits for it, and the TV must not play on.
  command({.kind = Command::stop, .service = kAVTransport, .action = "Stop", .arguments = {{"InstanceID", "0"}}},
          [](UPnPRenderer& self, Then, const Answer&) {
            // Stops can overlap, as when a stop is followed at once by a new item. With two on the
            // way the first answer leaves 1, and only the second lets the waiters go.
            if (self.stopsOnTheWay_ > 0 && --self.stopsOnTheWay_ == 0) self.stopReachedDevice();
          });
}

// With no Stop under way `done` runs at once, inside this call. Otherwise it runs after the last
// answer or after `kStopWait`, whichever comes first.
void UPnPRenderer::whenStopped(std::function<void()> done) {
  if (stopsOnTheWay_ == 0) {
    done();
    return;
  }
  stopWaiters_.push_back(std::move(done));
  // The first waiter starts the limit and later ones share it, so a later one may wait for less
  // than `kStopWait`.
  if (stopWaiters_.size() > 1) return;
  std::weak_ptr<UPnPRenderer> weak = weak_from_this();
  stopWaitLimit_ = dispatch::main().after(kStopWait, [weak] {
    if (auto self = weak.lock()) self->stopReachedDevice();
  });
}

void UPnPRenderer::stopReachedDevice() {
  if (auto limit = std::exchange(stopWaitLimit_, nullptr)) limit->cancel();
  // The list is emptied before anyone is called: a waiter may call `whenStopped` again, and that
  // must not change the list being walked.
  auto waiters = std::exchange(stopWaiters_, {});
  for (auto& done : waiters) done();
}

// Starting an item.

void UPnPRenderer::setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  // Everything remembered about the earlier item is cleared before the first request for the new
  // one. The generation rises first, so that no late answer can write into the cleared fields.
  advancedLogger.info("{} setItem. {}", describe(), device_->displayName());
  observeUnavailableItems();
  stopTimer();
  ++generation_;
  // The new item takes the device: nothing of the old start is left to release.
  conversation_.end(false, false, dispatch::main().now());
  cancelStartLater();
  conversation_.newItem();
  cannotPauseReported_ = false;
  cannotSeekReported_ = false;
  otherTrackAnswers_ = 0;
  trackDuration_ = 0;
  positionAt_.reset();
  unansweredSince_.reset();
  playingAnswerAt_.reset();
  lastAnswerPlaying_ = false;
  sentUrl_.clear();
  // No option, or a start position of zero or below, means the beginning; 95.5 is handed on as it
  // is and sought once the Play is answered.
  conversation_.itemSent(option && option->startPosition > 0 ? option->startPosition : 0);
  item_ = item;
  // From here on `option_` is not null, so the code that builds the media description needs no
  // test for it.
  option_ = option ? option : std::make_shared<PreviewOption>();
  position_ = 0;
  // Written directly, so no stop is reported for the item being replaced. It also makes the
  // "loading" that `prepare` sets a real change, reported even if the earlier item was still
  // loading.
  state_ = BARenderState::stopped;
  prepare(item_, option_);
}

void UPnPRenderer::prepare(const BAMediaItemPtr& item, const PreviewOptionPtr& option) {
  advancedLogger.info("{} prepare. {}", describe(), device_->displayName());
  if (protocolInfo().empty()) getProtocolInfo();
  if (isVideoOrAudio(item)) {
    // Once the app knows a volume it keeps it: some devices read it back a step lower (PeerQuirks).
    if (volume_ < 0) {
      // A negative `volume_` stands for not known yet. The answer carries no generation, because
      // the volume belongs to the device and stays valid for the next item.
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
  // Set before the media description is built, so that a failure below is reported as a change
  // from loading to interrupted. A null item ends the same way.
  setState(BARenderState::loading);
  UPnPMediaInfoPtr info = item ? item->makeUPnPMediaInfo(option, localBaseUrl()) : nullptr;
  if (!info) {
    setState(BARenderState::interrupted);
    return;
  }
  setUrl(info->url, info->metaData);
}

void UPnPRenderer::getProtocolInfo() {
  // The answer is for the record, not for this renderer, and it is stored even if the renderer has
  // been replaced meanwhile.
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
  // Kept for `namesSentMedia`, which compares it with what the device later says it plays.
  sentUrl_ = url;
  bool skipStop = isImage(item_) && PeerQuirks::matches(PeerRule::photoWithoutStop, device_->displayName());
  // The Stop is posted ahead of the new address but its answer is not waited for; the item's own
  // chain goes on from the SetAVTransportURI answer.
  if (!skipStop) sendStop();
  setAVTransportURI(url, meta);
}

void UPnPRenderer::setAVTransportURI(const std::string& url, const std::string& meta) {
  DataModel::shared().playingItem = item_;
  advancedLogger.info("'{}' setAVTransportURI '{}'", device_->displayName(), url);
  // The record escapes every argument value once when it writes the request.
  command({.kind = Command::transportUri,
           .service = kAVTransport,
           .action = "SetAVTransportURI",
           .arguments = {{"InstanceID", "0"}, {"CurrentURI", url}, {"CurrentURIMetaData", meta}},
           .generation = generation_},
          [url](UPnPRenderer& self, Then then, const Answer& answer) { self.transportURIAnswered(then, answer, url); });
}

void UPnPRenderer::transportURIAnswered(Then then, const Answer& answer, const std::string& url) {
  // The Play is sent only once the device has taken the address. Any other verdict is final here,
  // since `command` has already done the retries.
  if (then == Then::goOn) {
    sendPlayAfterTransportURI(generation_);
    return;
  }
  // A fault names an "errorCode"; other failures are logged by their "error" text, if there is
  // one.
  const auto code = field(answer, "errorCode");
  advancedLogger.info("'{}' setAVTransportURI error '{}' '{}'", device_->displayName(), url,
                      code ? *code : field(answer, "error").value_or(""));
  itemFailed(then);
}

void UPnPRenderer::itemFailed(Then then) {
  // The named cases go through `interruptWith`, so that the screen can give a reason. The rest
  // have no code of their own and use the plain state change.
  switch (then) {
    case Then::typeRefused:
      // The device refuses this kind of file: no network fault, and nothing to retry.
      interruptWith(kRenderCodeTypeRefused);
      break;
    case Then::forbidden:
      interruptWith(403);
      break;
    // The retries come on top of the first sending, hence the + 1 in the logged count: with 2
    // retries the request went out 3 times.
    case Then::notAnswering:
      // It answered before: the screens name the TV, not the network.
      advancedLogger.info("'{}' did not answer the item's request, sent {} times", device_->displayName(),
                          TvConversation::kLostRetries + 1);
      interruptWith(kRenderCodeNotAnswering);
      break;
    default:
      setState(BARenderState::interrupted);
      break;
  }
}

// The last step of the start. The timer is started nowhere else, so an item whose address or Play
// failed is not polled.
void UPnPRenderer::sendPlayAfterTransportURI(uint64_t generation) {
  command(
      {.kind = Command::itemPlay,
       .service = kAVTransport,
       .action = "Play",
       .arguments = {{"InstanceID", "0"}, {"Speed", "1"}},
       .generation = generation},
      [](UPnPRenderer& self, Then then, const Answer&) {
        if (then != Then::goOn) {
          self.itemFailed(then);
          return;
        }
        self.conversation_.itemPlayAnswered();
        // A start place above zero begins the start at a position; `apply` then sends whatever the
        // conversation asks for. With 0 the item just plays from its beginning.
        if (const double place = self.conversation_.startPlace(); place > 0) {
          self.apply(self.conversation_.begin(place, dispatch::main().now()));
        }
        self.stopRetryTimes_ = 0;
        self.failedPolls_ = 0;
        self.unansweredSince_.reset();
        // The first tick is measured from here. Against the last tick of an earlier item, the time
        // between the two items would look like the app having stood still.
        self.lastTickAt_ = dispatch::main().now();
        std::weak_ptr<UPnPRenderer> weakSelf = self.weak_from_this();
        self.timer_.start(kPollInterval, [weakSelf] {
          if (auto renderer = weakSelf.lock()) renderer->onTimer();
        });
        if (isVideoOrAudio(self.item_)) {
          RendererReporter::durationLater(weakSelf, Util::parseDuration(self.item_->duration()));
        }
      });
}

// Transport controls.

void UPnPRenderer::play() {
  // A device that was let go takes no more commands from here. `pause` and `seek` make the same
  // test.
  if (conversation_.released()) return;
  // Counted so that a poll asked before this command is not believed when its answer arrives after
  // it.
  ++userCommands_;
  conversation_.userPlayed();
  // Raising the pause count makes the `wanted` test of an earlier Pause fail, so a Pause waiting
  // for another try is not sent after this Play.
  ++userPauses_;
  advancedLogger.info("{} play. {}", describe(), device_->displayName());
  command({.kind = Command::play,
           .service = kAVTransport,
           .action = "Play",
           .arguments = {{"InstanceID", "0"}, {"Speed", "1"}},
           .generation = generation_},
          [](UPnPRenderer& self, Then then, const Answer&) {
            if (then == Then::notAnswering) {
              self.interruptWith(kRenderCodeNotAnswering);
              return;
            }
            if (then != Then::goOn) {
              self.setState(BARenderState::interrupted);
              return;
            }
            // Known at once, so that a pause tapped right after is not taken for a second play; the
            // poll confirms it.
            self.setState(BARenderState::playing);
          });
}

void UPnPRenderer::pause() {
  if (conversation_.released()) return;
  ++userCommands_;
  // A start held paused stays paused once its seek lands.
  conversation_.userPaused();
  advancedLogger.info("{} pause. {}", describe(), device_->displayName());
  // When it is already known that the device or this item does not pause, nothing is sent; the
  // screen is told at once.
  if (!conversation_.pauses(manners())) {
    cannotPause();
    return;
  }
  const uint64_t serial = ++userPauses_;
  command({.kind = Command::pause, .service = kAVTransport, .action = "Pause", .arguments = {{"InstanceID", "0"}},
           .generation = generation_},
          [](UPnPRenderer& self, Then then, const Answer&) {
            switch (then) {
              case Then::goOn:
                // Known at once, so that a play tapped right after is not lost.
                self.setState(BARenderState::paused);
                break;
              // The two refusals are remembered in different places: a missing Pause with the
              // device's manners, one that does not work now with the conversation about the item.
              // Other failures change nothing here, and the poll goes on telling the state.
              case Then::cannotPause:
                self.manners().pauseMissing();
                self.cannotPause();
                break;
              case Then::cannotPauseNow:
                self.conversation_.cannotPauseItem();
                self.cannotPause();
                break;
              default:
                break;
            }
          },
          // A later tap of the user's replaces it.
          [serial](const UPnPRenderer& self) { return serial == self.userPauses_; });
}

void UPnPRenderer::cannotPause() {
  advancedLogger.info("'{}' does not pause: it plays on", device_->displayName());
  // Its real state: it plays. The screen, which showed the tap at once, hears it again each time;
  // the reason is said once, and nothing is restarted.
  state_ = state_ == BARenderState::paused ? BARenderState::playing : state_;
  // The reason code goes out once per item, then -1 stands in its place. The report does not use
  // `setState`, which would swallow an unchanged state and leave the screen showing a pause.
  const int code = cannotPauseReported_ ? -1 : kRenderCodeCannotPause;
  cannotPauseReported_ = true;
  RendererReporter::stateLater(weak_from_this(), state_, code);
}

void UPnPRenderer::stop() {
  stopTimer();
  // An item already stopped gets no second Stop, though the timer is ended in any case.
  if (state_ == BARenderState::stopped) return;
  // Answers still on their way belong to what the user just stopped: a late SetAVTransportURI
  // answer must not send Play again.
  ++generation_;
  // The Stop ends the hold with everything else; nothing may play the device again after it.
  conversation_.end(false, false, dispatch::main().now());
  cancelStartLater();
  conversation_.userStopped();
  // Written directly so that only the stopped notification goes out, after the place has been set
  // back to 0.
  state_ = BARenderState::stopped;
  advancedLogger.info("{} stop. {}", describe(), device_->displayName());
  sendStop();
  setPosition(0);
  RendererReporter::postStopped(weak_from_this().lock());
}

void UPnPRenderer::seek(double seconds, std::function<void()>) {
  if (conversation_.released()) return;
  ++userCommands_;
  ++userSeeks_;
  // While a start at a position is under way the conversation may take the new place into it, and
  // `apply` sends what is needed. With any outcome but `going`, the seek is sent here as the first
  // of its tries.
  auto next = conversation_.userSought(seconds, dispatch::main().now());
  if (next.outcome != TvConversation::Outcome::going) userSeek(seconds, userSeeks_, dispatch::main().now(), 1);
  apply(next);
}

// Sends a seek of the user's and repeats it while the device says not now. `serial` names the tap:
// a newer seek ends the tries of the older one.
void UPnPRenderer::userSeek(double seconds, uint64_t serial, double firstSent, int tries) {
  seekTo(seconds, [seconds, serial, firstSent, tries](UPnPRenderer& self, Reading reading) {
    // Passed on even for an outdated tap, because the device did move there and the app's clock
    // has to follow until the newer seek is answered.
    self.sought(seconds, reading);
    if (serial != self.userSeeks_) return;
    const double now = dispatch::main().now();
    if (reading == Reading::done) self.conversation_.userSeekTaken(seconds, now);
    const Then then = TvConversation::answered(Command::seek, reading, tries, now - firstSent, self.manners().answered,
                                               self.state_ == BARenderState::playing);
    if (then != Then::againLater) return;
    std::weak_ptr<UPnPRenderer> weakSelf = self.weak_from_this();
    const uint64_t generation = self.generation_;
    dispatch::main().after(kNotNowRetry, [weakSelf, generation, seconds, serial, firstSent, tries] {
      auto renderer = weakSelf.lock();
      if (!renderer || renderer->generation_ != generation || serial != renderer->userSeeks_) return;
      // The first sending's time is kept while the count rises, so the limits on waiting apply to
      // the tap as a whole and not to each try.
      renderer->userSeek(seconds, serial, firstSent, tries + 1);
    });
  });
}

void UPnPRenderer::seekTo(double seconds, std::function<void(UPnPRenderer&, Reading)> answered) {
  advancedLogger.info("{} seek to {}. {}", describe(), seconds, device_->displayName());
  auto target = seekTarget(seconds);
  if (!target) return;
  // A device that names its time will tell the new place itself, so the place known before the
  // seek must not be carried on.
  if (manners().timeField != DeviceManners::TimeField::none) conversation_.placeUnknown();
  const std::string unit = conversation_.seekUnit();
  send(
      kAVTransport, "Seek", {{"InstanceID", "0"}, {"Unit", unit}, {"Target", *target}},
      [seconds, unit, answered](UPnPRenderer& self, const Answer& answer) {
        auto reading = TvConversation::read(answer);
        // The unit that was sent is compared, not the current one, since another answer may have
        // changed it meanwhile. The seek goes out again in the other unit, and the repetition ends
        // when `unitRefused` returns false.
        if (reading == Reading::unitRefused && self.conversation_.unitRefused(unit)) {
          advancedLogger.info("'{}' takes no REL_TIME seek for this item: ABS_TIME", self.device_->displayName());
          self.seekTo(seconds, answered);
          return;
        }
        if (answered) answered(self, reading);
      },
      generation_, true);
}

// The start at a position: the conversation decides, this sends.

void UPnPRenderer::sought(double seconds, Reading reading) {
  // A TV that names no time: the app's clock goes on from the place it took.
  if (reading == Reading::done && manners().timeField == DeviceManners::TimeField::none) {
    conversation_.soughtTo(seconds, dispatch::main().now());
  }
}

void UPnPRenderer::apply(const TvConversation::Next& next) {
  using Request = TvConversation::Request;
  using Outcome = TvConversation::Outcome;
  // Carries out one decision of the conversation: log lines, then requests in their order, then
  // the outcome. The handlers given below call back into `apply`, so a start advances one answer
  // at a time.
  for (const auto& line : next.log) advancedLogger.info("{} {}. {}", describe(), line, device_->displayName());
  for (Request request : next.requests) {
    switch (request) {
      case Request::seek:
        // Outside a start nobody waits for this seek. Within one, its answer goes back to the
        // conversation, which then decides on the next step.
        if (!conversation_.starting()) {
          seekTo(next.seekTarget);
          break;
        }
        seekTo(next.seekTarget, [target = next.seekTarget](UPnPRenderer& self, Reading reading) {
          self.sought(target, reading);
          self.apply(self.conversation_.seekAnswered(reading, dispatch::main().now()));
        });
        break;
      case Request::hold:
        // This Pause belongs to the start. It does not go through `pause`, which would count it as
        // the user's and leave the item paused after the seek.
        send(
            kAVTransport, "Pause", {{"InstanceID", "0"}},
            [](UPnPRenderer& self, const Answer& answer) {
              self.apply(self.conversation_.holdAnswered(TvConversation::read(answer), dispatch::main().now()));
            },
            generation_, true);
        break;
      case Request::play:
        sendStartPlay();
        break;
      case Request::ask:
        askWhereTheStartIs();
        break;
      case Request::askLater:
        askWhereTheStartIsLater();
        break;
    }
  }
  switch (next.outcome) {
    case Outcome::playRefused:
      setState(BARenderState::interrupted);
      break;
    case Outcome::stoppedElsewhere:
      letGo(kRenderCodeStoppedElsewhere, "it was stopped during the start, by another controller or its remote");
      break;
    case Outcome::cannotSeek:
      // Said once per item, as `setItem` clears the flag. The state itself does not change: the
      // item plays on, and only the code tells that the place was not reached.
      if (!std::exchange(cannotSeekReported_, true)) {
        RendererReporter::stateLater(weak_from_this(), state_, kRenderCodeCannotSeek);
      }
      break;
    default:
      break;
  }
  // When the start is over, a look still scheduled would ask for a start that no longer exists.
  if (!conversation_.starting()) cancelStartLater();
}

void UPnPRenderer::cancelStartLater() {
  if (startLater_) std::exchange(startLater_, nullptr)->cancel();
}

void UPnPRenderer::askWhereTheStartIs() {
  if (!conversation_.starting() || askingStart_) return;
  askingStart_ = true;
  // The count of commands is taken along with the question, so that the answer can be recognised
  // as older than a command sent in between.
  const int commands = conversation_.commands();
  send(
      kAVTransport, "GetTransportInfo", {{"InstanceID", "0"}},
      [commands](UPnPRenderer& self, const Answer& answer) { self.startStateRead(answer, commands); }, generation_);
}

void UPnPRenderer::askWhereTheStartIsLater() {
  if (!conversation_.starting()) return;
  // A new look replaces the one already waiting, so there is at most one scheduled.
  cancelStartLater();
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
  if (!conversation_.starting()) {
    askingStart_ = false;
    return;
  }
  // A missing state becomes an empty text, which is handed on like any other state that is neither
  // playing nor paused.
  std::string state = field(answer, "CurrentTransportState").value_or("");
  if (field(answer, "CurrentTransportStatus") == "ERROR_OCCURRED") state = "ERROR_OCCURRED";
  // The position is worth asking for only when the device plays or is paused and no command has
  // gone out since. Otherwise the conversation judges by the state alone, with no place given.
  if (commands != conversation_.commands() || (state != "PLAYING" && state != "PAUSED_PLAYBACK")) {
    askingStart_ = false;
    apply(conversation_.readDuringStart(state, std::nullopt, commands, dispatch::main().now()));
    return;
  }
  send(
      kAVTransport, "GetPositionInfo", {{"InstanceID", "0"}},
      [state, commands](UPnPRenderer& self, const Answer& position) {
        self.askingStart_ = false;
        if (!self.conversation_.starting()) return;
        // A device may still name the track it played before for a moment: its time is not the
        // item's.
        auto track = field(position, "TrackURI");
        // A device that names no track is believed. If it names another one, `seconds` stays empty
        // and the conversation hears the state without a place.
        const bool ours = !track || self.namesSentMedia(*track);
        const double now = dispatch::main().now();
        std::optional<double> seconds;
        if (ours) seconds = self.conversation_.positionRead(self.manners(), position, state == "PLAYING", now);
        self.apply(self.conversation_.readDuringStart(state, seconds, commands, now));
      },
      generation_);
}

void UPnPRenderer::sendStartPlay() {
  // Unlike `play`, this is not counted as a command of the user's, and its answer goes to the
  // conversation, which decides whether the start is complete.
  send(
      kAVTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}},
      [](UPnPRenderer& self, const Answer& answer) {
        self.apply(self.conversation_.startPlayAnswered(TvConversation::read(answer), dispatch::main().now()));
      },
      generation_, true);
}

void UPnPRenderer::releaseHoldOnExit(bool wait) {
  if (!conversation_.holdsDevice()) return;
  // The hold is ended in the conversation before the Play is posted, so a second call finds
  // nothing held and sends no second Play.
  conversation_.end(false, false, dispatch::main().now());
  cancelStartLater();
  advancedLogger.info("'{}' plays on: the start's hold ends with the renderer", device_->displayName());
  device_->postAction(kAVTransport, "Play", Arguments{{"InstanceID", "0"}, {"Speed", "1"}}, [](const Answer&) {},
                      SSDPDevice::Turn::command);
  // The network stops after the quit's notification: a read in flight and the Play go out first.
  if (wait && !device_->waitForPendingActions(kQuitPlayWait)) {
    advancedLogger.info("'{}' did not take the Play within {} s of the quit", device_->displayName(), kQuitPlayWait);
  }
}

std::shared_ptr<ui::View> UPnPRenderer::view(graphics::Rect frame) {
  return videoContainer(container_, frame);
}

void UPnPRenderer::setVolume(int volume) {
  // The new value is shown at once, without waiting for the device. `userVolume_` keeps what was
  // asked for, so that `refreshVolume` can tell a rounded answer from a real change.
  volume_ = volume;
  userVolume_ = volume;
  sendRendering("SetVolume", "DesiredVolume", std::to_string(volume), &UPnPRenderer::volumeSets_);
}

void UPnPRenderer::setMute(bool mute) {
  mute_ = mute;
  sendRendering("SetMute", "DesiredMute", mute ? "1" : "0", &UPnPRenderer::muteSets_);
}

// `sets` points to the counter of volume or of mute changes. If 20 is refused for now and 25 is
// set meanwhile, the counter has moved from 1 to 2 and the 20 is not sent again, which would undo
// the newer value.
void UPnPRenderer::sendRendering(const char* action, const char* name, const std::string& value,
                                 uint64_t UPnPRenderer::*sets) {
  const uint64_t serial = ++(this->*sets);
  command({.kind = Command::volume,
           .service = kRenderingControl,
           .action = action,
           .arguments = {{"InstanceID", "0"}, {"Channel", "Master"}, {name, value}}},
          nullptr, [serial, sets](const UPnPRenderer& self) { return serial == self.*sets; });
}

void UPnPRenderer::refreshVolume(std::function<void()> done) {
  // Two answers are awaited, volume and mute, in whichever order they come. Each counts down even
  // when it holds no usable value, and `done` runs after the second.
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
        // A value set while the question was on its way wins over the answer. After the user chose
        // 30, a reading of 29 to 31 leaves 30 in place; a reading of 27 is a change made
        // elsewhere, so it is taken and the user's choice is forgotten.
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
  // The clock's turn is a timer of its own and has to be cancelled too, or the shown time would
  // move once more after the poll has ended.
  timer_.stop();
  if (clockTurn_) std::exchange(clockTurn_, nullptr)->cancel();
}

void UPnPRenderer::showClock() {
  if (state_ != BARenderState::playing || conversation_.released()) return;
  const double now = dispatch::main().now();
  // The time of the last answer counts only while that answer said playing; otherwise the
  // conversation gets none and must decide without it.
  auto shown = conversation_.clockShows(now, lastAnswerPlaying_ ? playingAnswerAt_ : std::nullopt);
  if (!shown || !conversation_.showsPlace(*shown, shownPosition(), true)) return;
  positionAt_ = now;
  setPosition(*shown);
  // Each shown place schedules the next call of this method, so the display moves between polls.
  // The chain ends by itself when the state is no longer playing or no place is to be shown.
  turnClockLater(*shown);
}

// Before the first reading of an item `position_` is 0 without having been measured; `positionAt_`
// tells the two apart.
std::optional<double> UPnPRenderer::shownPosition() const {
  if (!positionAt_) return std::nullopt;
  return position_;
}

void UPnPRenderer::turnClockLater(double shown) {
  if (clockTurn_) std::exchange(clockTurn_, nullptr)->cancel();
  // With no clock running in the conversation there is nothing to extrapolate from, and the place
  // moves on the poll's readings alone.
  if (!conversation_.shownAt(dispatch::main().now())) return;
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  clockTurn_ = dispatch::main().after(TvConversation::untilTheNextTurn(shown), [weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->clockTurn_.reset();
    self->showClock();
  });
}

void UPnPRenderer::onTimer() {
  const double tick = dispatch::main().now();
  // A long gap between ticks means that this process was not running. It must be handled before
  // the silence is judged, or the device would be blamed for the app's own pause.
  if (lastTickAt_ && tick - *lastTickAt_ > kStoodStill) stoodStill(tick - *lastTickAt_);
  lastTickAt_ = tick;
  showClock();
  if (pollOutstanding_) {
    // A device that does not answer leaves the poll outstanding until the action's deadline.
    checkSilence();
    return;
  }
  pollOutstanding_ = true;
  pollSentAt_ = dispatch::main().now();
  // Set only when empty, so the silence is measured from the first question left unanswered and
  // not from the latest.
  if (!unansweredSince_) unansweredSince_ = dispatch::main().now();
  uint64_t generation = generation_;
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  // Posted directly and not through `send`, which drops answers of an older generation unseen:
  // here such an answer still has to clear `pollOutstanding_`, or no further poll would go out.
  device_->postAction(kAVTransport, "GetTransportInfo", Arguments{{"InstanceID", "0"}},
                      [weakSelf, generation, commands = userCommands_, still = stillnesses_](const Answer& answer) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        if (TvConversation::answered(answer)) self->manners().answered = true;
                        if (still != self->stillnesses_) {
                          self->pollOutstanding_ = false;
                          return;
                        }
                        self->transportInfoAnswered(answer, generation, commands);
                      });
}

void UPnPRenderer::stoodStill(double gap) {
  advancedLogger.info("the app stood still for {:.0f} s: '{}' is read anew", gap, device_->displayName());
  // Polls asked before the gap are recognised by the older count and thrown away. After a gap of
  // 600 s their answers tell nothing about the device now, and the silence starts again from zero.
  ++stillnesses_;
  if (unansweredSince_) unansweredSince_ = dispatch::main().now();
}

void UPnPRenderer::transportInfoAnswered(const Answer& answer, uint64_t generation, uint64_t commands) {
  if (generation != generation_) {
    pollOutstanding_ = false;
    return;
  }
  // Only an answer the device gave is set aside this way. A failed one goes on, because silence or
  // an error counts whatever the user did meanwhile.
  if (commands != userCommands_ && taken(answer)) {
    // Asked before the user's command may have reached the TV: it may tell of the TV before it
    // (a pause shown as playing again for a moment). The next poll asks again.
    pollOutstanding_ = false;
    unansweredSince_.reset();
    return;
  }
  auto state = field(answer, "CurrentTransportState");
  // An answer without a state is a failure only if the action failed; one that was taken but names
  // no state is passed over.
  if (!state) {
    pollOutstanding_ = false;
    if (!taken(answer)) pollFailed();
    return;
  }
  failedPolls_ = 0;
  const double now = dispatch::main().now();
  unansweredSince_.reset();
  // Keeps whether the previous answer said playing and clears the flag, so that any state but
  // PLAYING leaves it false. `reachedPosition` uses the old value to judge how far the item got.
  const bool playedUpToNow = std::exchange(lastAnswerPlaying_, false);
  if (conversation_.answersAgain()) {
    advancedLogger.info("'{}' answers again", device_->displayName());
  }
  std::string transportState = *state;
  if (field(answer, "CurrentTransportStatus") == "ERROR_OCCURRED") transportState = "ERROR_OCCURRED";
  advancedLogger.info("get state {}", transportState);
  conversation_.transportRead(transportState);
  if (transportState == "PLAYING") {
    lastAnswerPlaying_ = true;
    playingAnswerAt_ = now;
  }
  conversation_.playingChanged(transportState == "PLAYING", now);
  if (pollSentAt_) {
    auto& manners = this->manners();
    const double took = now - *std::exchange(pollSentAt_, std::nullopt);
    // A running mean in which the newest answer weighs 0.3. With a mean of 0.10 s and an answer
    // that took 0.50 s it becomes 0.07 + 0.15 = 0.22 s. The first answer is taken as it is.
    manners.answerTime = manners.answerTime > 0 ? 0.7 * manners.answerTime + 0.3 * took : took;
  }

  bool positionRequested = false;
  if (transportState == "PLAYING") {
    if (!isImage(item_)) {
      positionRequested = true;
      finishPoll("GetPositionInfo", generation, &UPnPRenderer::positionAnswered);
    }
    setState(BARenderState::playing);
    // A picture has no position and no end to wait for, so once it is shown the poll is over.
    if (isImage(item_)) stopTimer();
  } else if (transportState == "PAUSED_PLAYBACK") {
    // The start's hold is no pause of the user's, nor is a read before the start's Play shows.
    if (!conversation_.holdsDevice() && !conversation_.ownPlayShowing(now)) setState(BARenderState::paused);
  } else if (transportState == "TRANSITIONING") {
    setState(BARenderState::loading);
  } else if (transportState == "STOPPED" || transportState == "NO_MEDIA_PRESENT") {
    if (state_ == BARenderState::loading) {
      // While an item is loading, a device may still report the stop that came before its Play.
      // The item counts as stopped only after `kStoppedPollsBeforeStopped` such reads.
      if (++stopRetryTimes_ >= kStoppedPollsBeforeStopped) {
        stopTimer();
        setState(BARenderState::stopped);
      }
    } else if (state_ != BARenderState::stopped) {
      // Worked out now, before the next question: its round trip would otherwise be added to the
      // place and make an early stop look like the end.
      reachedAtStop_ = reachedPosition(playedUpToNow);
      // The poll stays outstanding until the device says what it holds.
      finishPoll("GetMediaInfo", generation, &UPnPRenderer::mediaInfoAnswered);
      return;
    }
  } else if (transportState == "ERROR_OCCURRED") {
    // An error during a timelapse, or with no item, does not end the poll.
    if (item_ && !URLHelper::isTimelapse(*item_)) {
      stopTimer();
      // Some devices report an error as a stream runs out instead of stopping: at the item's end
      // that is its end, not a failure to be tried again (converted and sent once more).
      setState(isAtTheEnd(reachedPosition(playedUpToNow)) ? BARenderState::stopped : BARenderState::interrupted);
    }
  }
  // With a position asked for, the poll is still under way and `finishPoll` clears the flag when
  // that answer arrives.
  if (!positionRequested) pollOutstanding_ = false;
}

void UPnPRenderer::pollFailed() {
  lastAnswerPlaying_ = false;
  conversation_.pollFailed();
  // `failedPolls_` goes back to 0 with each state that is read, so only failures in a row count.
  // Outside loading a failure gives no verdict by itself and the length of the silence decides.
  if (state_ == BARenderState::loading && ++failedPolls_ >= kMaxFailedPollsWhileLoading) {
    stopTimer();
    setState(BARenderState::interrupted);
    return;
  }
  checkSilence();
}

void UPnPRenderer::checkSilence() {
  if (!unansweredSince_) return;
  // Loading counts once the item's Play was answered (the poll runs): a TV frozen at the very start.
  const bool underWay =
      state_ == BARenderState::playing || state_ == BARenderState::paused || state_ == BARenderState::loading;
  const double silent = dispatch::main().now() - *unansweredSince_;
  // The conversation decides when a silence is long enough to be told. The poll runs on, and the
  // next state the device names replaces the interrupted one.
  if (!conversation_.silentFor(silent, underWay)) return;
  advancedLogger.info("'{}' has not answered for {:.0f} s: it reads interrupted until it answers again",
                      device_->displayName(), silent);
  // The device may still play: no "RendererStoppped", and the poll goes on.
  state_ = BARenderState::interrupted;
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, kRenderCodeNotAnswering);
}

// Estimates the place at the present moment. If 100 s was shown at time 50 and the device played
// up to now, 53, the result is 103. If it had stopped meanwhile, time counts up to one poll
// interval after the last playing answer at most: with that answer at 51 and an interval of 1 s,
// the result is 102.
double UPnPRenderer::reachedPosition(bool playedUpToNow) const {
  if (!positionAt_) return position_;
  const double now = dispatch::main().now();
  double until = now;
  if (!playedUpToNow) until = playingAnswerAt_ ? std::min(now, *playingAnswerAt_ + kPollInterval) : *positionAt_;
  // The last playing answer can be older than the shown place; the lower bound keeps the estimate
  // from going back behind that place.
  return position_ + std::max(0.0, until - *positionAt_);
}

void UPnPRenderer::positionAnswered(const Answer& answer) {
  // The item may have ended or been stopped while the question was on its way. A place set now
  // would overwrite the final one.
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
    // A zero or unreadable length leaves the last good one in place, so the end can still be
    // recognised from it.
    if (std::isfinite(parsed) && parsed > 0) trackDuration_ = parsed;
  }
  const double now = dispatch::main().now();
  // The age tells the conversation how long ago the place was asked for. The time is used up here,
  // so an answer without one of its own gets an age of 0.
  const double age = positionAskedAt_ ? now - *std::exchange(positionAskedAt_, std::nullopt) : 0;
  // A TV whose item ended between the poll's two questions names no time for it: that is the end,
  // not a place (the STOPPED read that follows ends the item there).
  if (manners().timeField != DeviceManners::TimeField::none && TvConversation::namesNoTime(answer) &&
      isAtTheEnd(reachedPosition(true))) {
    return;
  }
  auto seconds = conversation_.positionRead(manners(), answer, true, now, age);
  if (!seconds) return;
  if (manners().timeField != DeviceManners::TimeField::none) {
    apply(conversation_.positionAfterUserSeek(manners(), *seconds, now));
  }
  if (conversation_.watching()) {
    auto next = conversation_.positionWhileWatched(*seconds, now);
    const bool seeks = !next.requests.empty();
    apply(next);
    // The device is about to be sent elsewhere, so the place just read is not shown; the display
    // would jump there and back.
    if (seeks) return;
  }
  if (!conversation_.showsPlace(*seconds, shownPosition(), state_ == BARenderState::playing)) return;
  // Renewed even when the place is the same as before: `setPosition` then reports nothing, but the
  // clock and `reachedPosition` have to count from this reading.
  positionAt_ = dispatch::main().now();
  setPosition(*seconds);
  turnClockLater(*seconds);
}

// What the device plays.

bool UPnPRenderer::namesSentMedia(const std::string& uri) const {
  const auto named = foundation::trim(uri);
  // No name, or one the device does not implement, proves nothing. The media is taken for ours
  // then, so that a terse device does not lose its item.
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
  // The state answer has just ended the earlier silence, so the second question starts a new one:
  // a device that falls silent between the two is noticed as well.
  if (!unansweredSince_) unansweredSince_ = dispatch::main().now();
  positionAskedAt_ = dispatch::main().now();
  std::weak_ptr<UPnPRenderer> weakSelf = weak_from_this();
  device_->postAction(kAVTransport, action, Arguments{{"InstanceID", "0"}},
                      [weakSelf, generation, answered, still = stillnesses_](const Answer& answer) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        // Cleared before the other tests, because the poll is over whether or not
                        // its answer is still of use.
                        self->pollOutstanding_ = false;
                        if (still != self->stillnesses_) return;
                        if (TvConversation::answered(answer)) {
                          self->unansweredSince_.reset();
                          self->manners().answered = true;
                        }
                        if (generation != self->generation_) return;
                        ((*self).*answered)(answer);
                      });
}

// Both the item's own length and the one the device named are given, as either may be unknown and
// then 0. The mean answer time goes along because the reached place is an estimate made between
// answers.
bool UPnPRenderer::isAtTheEnd(double reached) const {
  return TvConversation::atTheEnd(reached, item_ ? Util::parseDuration(item_->duration()) : 0, trackDuration_,
                                  manners().answerTime);
}

void UPnPRenderer::mediaInfoAnswered(const Answer& answer) {
  // gmediarender forgets the URL once a track has played out: the item's length, or the device's,
  // tells that end from a restart or a stop from outside.
  const double itemLength = item_ ? Util::parseDuration(item_->duration()) : 0;
  const auto isLength = [](double length) { return std::isfinite(length) && length > 0; };
  // An answer leaves out an empty CurrentURI: a device that holds no media answers with its other
  // values only. One with no values at all says nothing.
  const bool cannotSay = !taken(answer) || answer.empty();
  // An absent, empty or blank address all come out empty here, and `cannotSay` then tells a device
  // that holds nothing from one that gave no usable answer.
  const std::string current{foundation::trim(field(answer, "CurrentURI").value_or(""))};
  // Five facts decide: whether the end was reached, whether a length is known at all, whether the
  // device could not say, whether it still holds our media, and whether it holds none.
  switch (conversation_.stopRead(isAtTheEnd(reachedAtStop_), isLength(itemLength) || isLength(trackDuration_),
                                 cannotSay, !current.empty() && namesSentMedia(current), current.empty())) {
    case TvConversation::Stop::ended:
      // Only the natural end is an ordinary stop. In the other cases something else took the
      // device, so it is let go with a code that names the reason.
      stopTimer();
      setState(BARenderState::stopped);
      break;
    case TvConversation::Stop::stoppedElsewhere:
      letGo(kRenderCodeStoppedElsewhere, fmt::format("it was stopped at {:.0f} s, before the item's end{}", reachedAtStop_,
                                                     current.empty() && !cannotSay ? ", and holds nothing now" : ""));
      break;
    case TvConversation::Stop::mediaGone:
      letGo(kRenderCodeMediaGone, "it holds no media now (it was restarted)");
      break;
    case TvConversation::Stop::otherMedia:
      letGo(kRenderCodeOtherMedia, fmt::format("it plays '{}', not what the app sent it", peerTextForLog(current)));
      break;
  }
}

void UPnPRenderer::letGo(int code, const std::string& why) {
  advancedLogger.info("'{}': {}; it is let go", device_->displayName(), why);
  stopTimer();
  // Answers still on their way belong to an item the device no longer plays. No Stop is sent: what
  // it does now is not this app's to end.
  ++generation_;
  conversation_.letGo(code == kRenderCodeStoppedElsewhere);
  // The device holds other media or none, or was stopped: our hold no longer pauses anything.
  conversation_.end(false, false, dispatch::main().now());
  cancelStartLater();
  otherTrackAnswers_ = 0;
  // The renderer itself counts as stopped, while the report that follows says interrupted, with
  // the code: the screen can then show why the item ended.
  state_ = BARenderState::stopped;
  RendererReporter::postStopped(weak_from_this().lock());
  RendererReporter::stateLater(weak_from_this(), BARenderState::interrupted, code);
}
