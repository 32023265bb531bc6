#include "app/playback/PlaybackPage.h"

#include "app/model/DataModel.h"
#include "app/model/OwnItem.h"
#include "app/model/Util.h"
#include "app/playback/PageRenderer.h"
#include "app/playback/RendererListPlay.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ProgressHUD.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

Settings& PlaybackPage::settings() {
  return *SettingsManager::shared().currentSettings;
}

bool PlaybackPage::joined() {
  return settings().joinedProductImprovemnetProgram;
}

PreviewOptionPtr PlaybackPage::optionFromSettings() {
  return PreviewOption::fromSettings(settings());
}

void PlaybackPage::setNode(const MediaNodePtr& node) {
  const bool hadNode = node_ != nullptr;
  node_ = node;
  if (hadNode) nodeReplaced();
}

// MARK: Activation

void PlaybackPage::beginActivation(const PreviewDelegatePtr& delegate) {
  loadViewIfNeeded();
  delegate_ = delegate;
  if (delegate) delegate->setTitle(node_ ? std::optional(node_->item->title()) : std::nullopt);
}

void PlaybackPage::chooseRendererForActivation(bool withPictures) {
  renderer_ = rendererForActivation(destinationRender_);
  // Those speakers show no pictures: a photo or a video plays on this computer instead.
  if (withPictures) renderer_ = withoutPicturelessSpeaker(renderer_);
}

void PlaybackPage::scheduleAutoStart(double seconds, std::function<void(PlaybackPage&)> start) {
  cancelAutoStart();
  auto weak = std::weak_ptr(std::static_pointer_cast<PlaybackPage>(shared_from_this()));
  autoStart = dispatch::main().after(seconds, [weak, start = std::move(start)] {
    auto page = weak.lock();
    if (!page) return;
    page->autoStart = nullptr;
    start(*page);
  });
}

void PlaybackPage::cancelAutoStart() {
  if (autoStart) autoStart->cancel();
  autoStart = nullptr;
}

// MARK: Restart

void PlaybackPage::restart() {
  if (!node_) return;
  // Read before the stop, which forgets both: a paused item keeps its place as a playing one does.
  const bool paused = isPausedByUser();
  const double stood = itemPlace(true);
  // A renderer that left the registry (its record expired, the network changed) is sent nothing,
  // not even the stop: the page lets go of it first, keeping where its item stood there.
  if (renderer_ && hasLeftTheRegistry(*renderer_)) {
    advancedLogger.info("{} left the registry: the page lets it go without a word", renderer_->name());
    renderer_->setDelegate(nullptr);
    renderer_ = nullptr;
  }
  auto leaving = renderer_;
  double position = std::max(stood, stopForRestart());
  // A renderer that let the item go, or went silent, no longer says where it stood: the page does.
  if (position < 0) position = keptPlace().value_or(-1);
  // The silence was the old renderer's: the new one's first report is no return of it.
  rendererSilent_ = false;
  listPlayBeforeSilence_ = false;
  renderer_ = selectedRenderer();
  const uint64_t serial = ++restarts_;
  if (leaving && !leaving->isLocal() && (!renderer_ || renderer_->isLocal())) {
    // This computer plays once the TV it leaves has taken its Stop: a slow TV answers a question
    // first, and the two would play at once meanwhile.
    auto weak = std::weak_ptr(std::static_pointer_cast<PlaybackPage>(shared_from_this()));
    leaving->whenStopped([weak, serial, position, paused] {
      auto page = weak.lock();
      if (page && page->restarts_ == serial) page->startRestarted(position, paused);
    });
    return;
  }
  startRestarted(position, paused);
}

void PlaybackPage::startRestarted(double position, bool paused) {
  if (!node_) return;
  if (paused) pauseToKeep_ = PauseToKeep{startOfNow(), true};
  startAfterRestart(position);
  pauseToKeep_.reset();
  // The stop put the bar back to 00:00; the item is still where it was.
  if (start_ != Start::none && startPlace_) showPlaceOfStart();
}

bool PlaybackPage::isPausedByUser() const {
  if (start_ == Start::paused || start_ == Start::ready) return true;
  return ownitem::holds(renderer_.get(), ownItemId()) && renderer_->state() == BARenderState::paused;
}

bool PlaybackPage::chosenRendererIsGone() {
  return !selectedRenderer() && !isThisComputer(DataModel::shared().curRendererId);
}

// MARK: The renderer's word

std::optional<std::string> PlaybackPage::ownItemId() const {
  return node_ ? std::optional(node_->item->id()) : std::nullopt;
}

bool PlaybackPage::isOwnItem(const std::optional<std::string>& itemId) const {
  return ownitem::isOwn(ownItemId(), itemId);
}

double PlaybackPage::ownItemPosition(bool whilePaused) const {
  // A network renderer plays on after its page was left: the item it holds may be another page's.
  return ownitem::position(renderer_.get(), ownItemId(), whilePaused);
}

std::optional<double> PlaybackPage::keptPlace() const {
  if (!keptPlace_ || keptPlace_->first != ownItemId()) return std::nullopt;
  return keptPlace_->second;
}

double PlaybackPage::itemPlace(bool whilePaused) const {
  return std::max(ownItemPosition(whilePaused), startPlace_.value_or(-1));
}

void PlaybackPage::writePosition(double seconds) const {
  if (auto screen = delegate()) {
    if (auto label = screen->currentTimeLabel()) label->setText(formatPlaybackTime(seconds));
    if (auto slider = screen->progressSlider()) slider->setValue(seconds);
  }
}

bool PlaybackPage::showRunningPosition(double seconds, bool isSeeking) {
  if (isSeeking || !std::isfinite(seconds)) return false;
  // The renderer names where the item is from now on.
  startPlace_.reset();
  writePosition(seconds);
  // A position beyond whole seconds' range keeps the last one.
  if (std::abs(seconds) < static_cast<double>(std::numeric_limits<int64_t>::max())) {
    currentPosition = static_cast<int64_t>(seconds);
  }
  return true;
}

void PlaybackPage::showDuration(std::optional<double> duration) {
  auto screen = delegate();
  if (!screen) return;
  screen->updateProgress(0, duration);
  if (startPlace_) writePosition(*startPlace_);
}

void PlaybackPage::showPlaceOfStart() {
  auto screen = delegate();
  const double duration = node_ ? node_->durationInSeconds() : 0;
  // Without a length of its own the item shows its bar when the renderer names one.
  if (!screen || !startPlace_ || !std::isfinite(duration) || duration <= 0) return;
  screen->updateProgress(0, duration);
  writePosition(*startPlace_);
  screen->setControlBarHidden(false);
  controlBarShown();
}

void PlaybackPage::updateStreamingTime() {
  if (auto screen = delegate()) screen->followStreamingTime();
}

bool PlaybackPage::followRendererTakenElsewhere(BARenderState state, int code) {
  const auto word = ownitem::read(ownItemId(), ownItemId(), state, code);
  const std::string name = shownName(renderer_.get());
  if (word != ownitem::Word::letGo && word != ownitem::Word::notAnswering) {
    // The item plays there again, or ended: the place kept for it is past.
    if (state == BARenderState::playing || word == ownitem::Word::ended) keptPlace_.reset();
    const bool wasSilent = std::exchange(rendererSilent_, false);
    if (wasSilent && word == ownitem::Word::state && renderer_) {
      // The word that it does not answer goes; the page shows what the TV does.
      advancedLogger.info("{} answers again: the page follows it", name);
      saysStarting_ = false;
      if (auto screen = delegate()) screen->updateStatus("");
    }
    if (wasSilent && word == ownitem::Word::ended && std::exchange(listPlayBeforeSilence_, false)) {
      // A TV that answers again stopped at its item's end has ended it, silent or not: list play,
      // switched off only to show that it did not answer, goes on to the next item.
      advancedLogger.info("{} answers again at the end of {}: list play goes on", name,
                          node_ ? node_->item->title() : "");
      if (auto screen = delegate()) screen->setListPlaying(true);
    }
    // The renderer plays the item, or it ended: nothing is starting any more.
    if (state == BARenderState::playing || word == ownitem::Word::ended) startingIsOver();
    if (word == ownitem::Word::state) sayWhatTheRendererCannot(code);
    return false;
  }
  // The text below replaces the notice.
  saysStarting_ = false;
  // The item's place stays with the page: play starts it there again.
  if (currentPosition && *currentPosition > 0 && node_) {
    keptPlace_ = {node_->item->id(), static_cast<double>(*currentPosition)};
  }
  if (isViewLoaded()) ui::ProgressHUD::hideAllHUDsForView(view(), true);
  if (word == ownitem::Word::notAnswering) {
    // The renderer keeps asking the device, and the page keeps listening: when it answers with the
    // page's item again the page follows it without a tap.
    advancedLogger.info("{} does not answer: the page shows play", name);
    if (!rendererSilent_) {
      auto screen = delegate();
      listPlayBeforeSilence_ = screen && screen->isListPlaying();
    }
    rendererSilent_ = true;
    if (auto screen = delegate()) {
      screen->setListPlaying(false);
      // A full screen hides the status line with the bars.
      screen->setFullScreen(false);
      screen->updateStatus(withDeviceName(localizedString("device_name_does_not_answer"), name));
    }
    updateStreamingTime();
    return true;
  }
  const char* what = code == kRenderCodeOtherMedia  ? "plays what another controller gave it"
                     : code == kRenderCodeMediaGone ? "holds nothing now"
                                                    : "was stopped from outside";
  advancedLogger.info("{} {}: the page lets it go", name, what);
  rendererSilent_ = false;
  listPlayBeforeSilence_ = false;
  cancelAutoStart();
  // The renderer is let go: its reports no longer reach the page, and nothing is sent to it until
  // the user starts an item there again.
  if (renderer_) renderer_->setDelegate(nullptr);
  resetControls();
  if (auto screen = delegate()) {
    screen->setListPlaying(false);
    screen->setFullScreen(false);
    const std::string text = code == kRenderCodeOtherMedia  ? localizedString("device_name_plays_something_else")
                             : code == kRenderCodeMediaGone ? localizedString("playback_on_device_name_interrupted")
                                                            : localizedString("device_name_stopped_playback");
    screen->updateStatus(withDeviceName(text, name));
  }
  updateStreamingTime();
  return true;
}

void PlaybackPage::sayStarting() {
  auto screen = delegate();
  if (!screen || !renderer_) return;
  saysStarting_ = true;
  screen->updateStatus(startingPlaybackText(shownName(renderer_.get())));
}

void PlaybackPage::startingIsOver() {
  auto screen = delegate();
  // The transcode switch ("preview is not correct") hangs under the status line and goes with it:
  // while it is offered the notice stays, so that the user can still turn conversion on.
  auto host = std::dynamic_pointer_cast<TranscodeSwitchHost>(screen);
  if (host && host->isTranscodeSwitchShown()) return;
  if (!std::exchange(saysStarting_, false)) return;
  if (screen) screen->updateStatus("");
}

void PlaybackPage::sayWhatTheRendererCannot(int code) {
  if (code != kRenderCodeCannotPause && code != kRenderCodeCannotSeek) return;
  const auto item = ownItemId();
  if (!item) return;
  // Said once for the item: the device answers so to every pause or seek the user tries again.
  auto& said = code == kRenderCodeCannotPause ? saidCannotPause_ : saidCannotSeek_;
  if (said == *item) return;
  said = *item;
  const std::string name = shownName(renderer_.get());
  advancedLogger.info("{} cannot {} {}: it plays on", name, code == kRenderCodeCannotPause ? "pause" : "seek",
                      node_ ? node_->item->title() : "");
  saysStarting_ = false;
  if (auto screen = delegate()) {
    screen->updateStatus(withDeviceName(localizedString(code == kRenderCodeCannotPause
                                                            ? "device_name_cannot_pause_this_item"
                                                            : "device_name_cannot_seek_this_item"),
                                        name));
  }
}

// MARK: A start on its way, held by a pause

PlaybackPage::StartOf PlaybackPage::startOfNow() const {
  return {ownItemId().value_or(""), renderer_ ? renderer_->id() : ""};
}

void PlaybackPage::startBegan(double startPosition) {
  if (renderer_) RendererListPlay::endOn(renderer_->id());
  const StartOf now = startOfNow();
  const bool held = (start_ == Start::paused || start_ == Start::ready) && startOf_ == now;
  const bool kept = held || (pauseToKeep_ && pauseToKeep_->of.first == now.first &&
                             (pauseToKeep_->anyTarget || pauseToKeep_->of.second == now.second));
  start_ = kept ? Start::paused : Start::underWay;
  startOf_ = now;
  heldOption_ = nullptr;
  startPlace_ = std::isfinite(startPosition) && startPosition > 0 ? std::optional(startPosition) : std::nullopt;
  if (!kept) return;
  advancedLogger.info("{} starts again: the pause still holds it (from {} s)", node_ ? node_->item->title() : "",
                      std::max(0.0, startPosition));
  // Nothing goes to the renderer until play.
  startingIsOver();
  if (auto screen = delegate()) screen->setListPlaying(false);
}

void PlaybackPage::forgetStart() {
  // A stop: the page's controls clear the status line.
  saysStarting_ = false;
  start_ = Start::none;
  heldOption_ = nullptr;
  startPlace_.reset();
}

void PlaybackPage::startAgainKeepingPause(const std::function<void()>& again) {
  if (start_ == Start::paused || start_ == Start::ready) pauseToKeep_ = PauseToKeep{startOf_};
  again();
  pauseToKeep_.reset();
  // The stop put the bar away; the item still stands where the new start heads for, and a start
  // that a pause holds names no duration before play.
  if (start_ != Start::none && startPlace_) showPlaceOfStart();
}

bool PlaybackPage::pauseWhileStarting() {
  if (start_ == Start::none) return false;
  if (start_ == Start::underWay) {
    advancedLogger.info("paused while {} is on its way to {}: it starts on play", node_ ? node_->item->title() : "",
                        shownName(renderer_.get()));
    start_ = Start::paused;
  }
  startingIsOver();
  if (auto screen = delegate()) screen->setListPlaying(false);
  return true;
}

bool PlaybackPage::playWhileStarting() {
  switch (start_) {
    case Start::none:
      return false;
    case Start::underWay:
      return true;
    case Start::paused:
      start_ = Start::underWay;
      if (renderer_ && !renderer_->isLocal()) sayStarting();
      if (auto screen = delegate()) screen->setListPlaying(true);
      return true;
    case Start::ready:
      break;
  }
  if (renderer_ && !renderer_->isLocal()) sayStarting();
  const auto option = std::exchange(heldOption_, nullptr);
  start_ = Start::none;
  if (auto screen = delegate()) screen->setListPlaying(true);
  if (node_) advancedLogger.info("{} starts with its finished preparation", node_->item->title());
  giveItemToRenderer(option);
  return true;
}

void PlaybackPage::sendOrHoldPreparedItem(const PreviewOptionPtr& option, bool waitThere) {
  if (start_ == Start::paused && waitThere && option) {
    advancedLogger.info("{} is prepared: it waits paused at {} s", node_ ? node_->item->title() : "",
                        startPlace_.value_or(0));
    auto paused = std::make_shared<PreviewOption>(*option);
    paused->startPaused = true;
    // The place stays on the bar until the renderer names a position.
    start_ = Start::none;
    heldOption_ = nullptr;
    giveItemToRenderer(paused);
    return;
  }
  if (start_ == Start::paused) {
    advancedLogger.info("{} is prepared: a pause holds its start", node_ ? node_->item->title() : "");
    start_ = Start::ready;
    heldOption_ = option;
    return;
  }
  start_ = Start::none;
  giveItemToRenderer(option);
}

void PlaybackPage::giveItemToRenderer(const PreviewOptionPtr& option) {
  if (renderer_ && node_) renderer_->setItem(node_->item, option);
}
