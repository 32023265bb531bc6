#include "app/playback/PlaybackPage.h"

#include "app/model/DataModel.h"
#include "app/model/Util.h"
#include "app/playback/PageRenderer.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ProgressHUD.h"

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
  const double position = stopForRestart();
  renderer_ = selectedRenderer();
  startAfterRestart(position);
}

bool PlaybackPage::chosenRendererIsGone() {
  return !selectedRenderer() && !isThisComputer(DataModel::shared().curRendererId);
}

// MARK: The renderer's word

bool PlaybackPage::isOwnItem(const std::optional<std::string>& itemId) const {
  return node_ && itemId && *itemId == node_->item->id();
}

double PlaybackPage::ownItemPosition(bool whilePaused) const {
  if (!renderer_ || !node_) return -1;
  const auto state = renderer_->state();
  if (state != BARenderState::playing && !(whilePaused && state == BARenderState::paused)) return -1;
  // A network renderer plays on after its page was left: the item it holds may be another page's.
  const auto held = renderer_->item();
  if (!held || held->id() != node_->item->id()) return -1;
  const double position = renderer_->position();
  return std::isfinite(position) && position > 0 ? position : -1;
}

bool PlaybackPage::showRunningPosition(double seconds, bool isSeeking) {
  if (isSeeking || !std::isfinite(seconds)) return false;
  if (auto screen = delegate()) {
    if (auto label = screen->currentTimeLabel()) label->setText(formatPlaybackTime(seconds));
    if (auto slider = screen->progressSlider()) slider->setValue(seconds);
  }
  // A position beyond whole seconds' range keeps the last one.
  if (std::abs(seconds) < static_cast<double>(std::numeric_limits<int64_t>::max())) {
    currentPosition = static_cast<int64_t>(seconds);
  }
  return true;
}

void PlaybackPage::updateStreamingTime() {
  if (auto screen = delegate()) screen->followStreamingTime();
}

bool PlaybackPage::followRendererTakenElsewhere(BARenderState state, int code) {
  if (state != BARenderState::interrupted || !isTakenElsewhere(code)) return false;
  const std::string name = renderer_ ? renderer_->name() : std::string();
  advancedLogger.info("{} {}: the page lets it go", name,
                      code == kRenderCodeOtherMedia ? "plays what another controller gave it" : "holds nothing now");
  cancelAutoStart();
  // The renderer is let go: its reports no longer reach the page, and nothing is sent to it until
  // the user starts an item there again.
  if (renderer_) renderer_->setDelegate(nullptr);
  if (isViewLoaded()) ui::ProgressHUD::hideAllHUDsForView(view(), true);
  resetControls();
  if (auto screen = delegate()) {
    screen->setListPlaying(false);
    screen->setFullScreen(false);
    screen->updateStatus(withDeviceName(code == kRenderCodeOtherMedia
                                            ? localizedString("device_name_plays_something_else")
                                            : localizedString("playback_on_device_name_interrupted"),
                                        name));
  }
  updateStreamingTime();
  return true;
}
