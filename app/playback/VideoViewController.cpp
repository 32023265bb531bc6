/*
 * Runs one video page: it shows a preview with a play button, has the item prepared for the chosen
 * renderer, and follows that renderer's reports until playback ends. A start goes through
 * startPlayback to prepareAndPlay, whose completion hands the prepared item on; after that
 * positionChanged, durationAvailable and stateUpdated drive the bar, the picture and the resume
 * point. stopPlayback undoes a start and returns the position reached, which the restart paths
 * feed into a new start. A generation counter ties preparation callbacks to the start that asked
 * for them, and isShow must be set before anything can start. Zooms and turns are kept in the
 * image view and passed along with each preparation.
 */
#include "app/playback/VideoViewController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "app/Views/ViewHelpers.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/HearthboxItem.h"
#include "app/model/LogoItem.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/OwnItem.h"
#include "app/model/PlaybackRestore.h"
#include "app/model/UPnPItem.h"
#include "app/model/Util.h"
#include "app/playback/MediaNodePreview.h"
#include "app/playback/PageRenderer.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/AdvancedRenderer.h"
#include "app/streaming/BasicRenderer.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/PeerQuirks.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Image.h"
#include "platform/services/Analytics.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/UiApplication.h"

namespace {

using ui::LayoutAttribute;
using Orientation = graphics::ImageOrientation;

constexpr double kQuarterTurn = std::numbers::pi / 2;
// Hearthbox previews are 16:9 frames of this size.
constexpr graphics::Size kHearthboxPreviewSize{320, 180};

// The maker lives in a function-local static, so it is built on first use and shared by all pages.
// While it is empty, startPlayback creates the built-in players itself.
VideoViewController::LocalPlayerMaker& localPlayerMaker() {
  static VideoViewController::LocalPlayerMaker maker;
  return maker;
}

// The quarter turn of an orientation, counted clockwise from upright.
int quarterTurns(Orientation orientation) {
  switch (orientation) {
    case Orientation::right:
      return 1;
    case Orientation::down:
      return 2;
    case Orientation::left:
      return 3;
    default:
      return 0;
  }
}

// Accepts negative turns too: in C++ -1 % 4 is -1, so adding 4 and taking the remainder again
// gives 3, which is left. Likewise 5 turns give 1, right.
Orientation orientationOfTurns(long turns) {
  switch (((turns % 4) + 4) % 4) {
    case 1:
      return Orientation::right;
    case 2:
      return Orientation::down;
    case 3:
      return Orientation::left;
    default:
      return Orientation::up;
  }
}

// Three quarter turns are given as one turn back, -90 degrees instead of 270. The result therefore
// lies between a quarter turn back and a half turn, and rounding it in rotateRenderView leads back
// to the same orientation.
double angleOf(Orientation orientation) {
  const int q = quarterTurns(orientation);
  return q == 3 ? -kQuarterTurn : q * kQuarterTurn;
}

// Guards the divisions that fit the picture: a player that does not know its size yet may report
// 0, and a division by that would spread infinity or NaN into the frame. Negative values pass.
bool usable(double value) {
  return std::isfinite(value) && value != 0;
}

// The lower-cased extension of the title's last part, without the dot.
std::string titleExtension(const std::string& title) {
  // A title such as "Trip.MOV" gives ".MOV" here and "mov" at the end. A title without a dot gives
  // an empty string, so the erase is guarded.
  auto extension = std::filesystem::path(title).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return foundation::toLowerAscii(extension);
}

}  // namespace

void VideoViewController::setLocalPlayerMaker(LocalPlayerMaker maker) {
  localPlayerMaker() = std::move(maker);
}

// MARK: Loading

void VideoViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const auto& root = view();
  root->setBackgroundColor(std::nullopt);

  // The handlers below hold the page weakly. The page owns the recognizers and the button, so a
  // strong capture would form a cycle and the page would never be freed.
  std::weak_ptr<VideoViewController> weak = self();
  tap_ = std::make_shared<ui::TapGestureRecognizer>();
  tap_->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
    auto page = weak.lock();
    if (!page) return;
    // The play button keeps its own taps, as controls do on the platform.
    const auto& button = page->playButton;
    // Both tests are needed: during a turn of the preview the button is faded to alpha 0 without
    // being hidden, and a tap on that spot should then count as a tap on the page.
    if (!button->isHidden() && button->alpha() > 0 && button->pointInside(recognizer.locationIn(button.get()))) {
      return;
    }
    page->viewDidTap();
  });
  tap_->setCancelsTouchesInView(false);
  root->addGestureRecognizer(tap_);
  rotation_ = std::make_shared<ui::RotationGestureRecognizer>();
  rotation_->addTarget(this, [weak](ui::GestureRecognizer& recognizer) {
    if (auto page = weak.lock()) page->viewDidRotate(static_cast<ui::RotationGestureRecognizer&>(recognizer));
  });
  root->addGestureRecognizer(rotation_);

  imageView->enableRotationGesture = true;
  // This shared pointer shares ownership with the page itself and merely points at its delegate
  // base, so no second owner is created and the weak reference expires together with the page.
  imageView->zoomingdelegate = std::shared_ptr<ImageZoomingDelegate>(self(), static_cast<ImageZoomingDelegate*>(this));
  root->addSubview(imageView);
  imageView->setTranslatesAutoresizingMaskIntoConstraints(false);
  playButton->setImage(graphics::Image::named("TableView_Play"), ui::ControlState::normal);
  playButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto page = weak.lock()) page->playButtonDidTap();
  });
  root->addSubview(playButton);
  playButton->setTranslatesAutoresizingMaskIntoConstraints(false);
  ui::LayoutConstraint::activate({
      ui::pin(imageView, root, LayoutAttribute::top),
      ui::pin(imageView, root, LayoutAttribute::bottom),
      ui::pin(imageView, root, LayoutAttribute::left),
      ui::pin(imageView, root, LayoutAttribute::right),
      ui::fix(playButton, LayoutAttribute::width, playButtonSize),
      ui::fix(playButton, LayoutAttribute::height, playButtonSize),
      ui::pin(playButton, root, LayoutAttribute::centerX),
      ui::pin(playButton, root, LayoutAttribute::centerY),
  });

  showPreviewImage();
  if (joined()) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "VideoView"}});
    advancedLogger.info("log event GAScreen.video");
  }
  // Remembers whether the stored resume point belongs to this item. restorePositionAndSave uses
  // the answer later, when the first positions arrive. A page without a node matches only when no
  // id is stored.
  const auto& lastId = PlaybackRestore::shared().lastVideoId();
  shouldRestorePlayback = node_ ? lastId == node_->item->id() : !lastId;
}

// Before the view is loaded there is nothing to refresh; viewDidLoad shows the preview of whatever
// node is set by then.
void VideoViewController::nodeReplaced() {
  if (isViewLoaded()) showPreviewImage();
}

// The fixed size is set before the picture is requested, so the image view has its shape while the
// preview is still loading. Ending in resetControls means that a new preview also cancels a
// pending automatic start or hide.
void VideoViewController::showPreviewImage() {
  if (node_) {
    imageView->isSizeFixed = true;
    if (isHearthboxItem(*node_->item)) {
      imageView->fixedSize = kHearthboxPreviewSize;
      imageView->setNeedsLayout();
    }
    showPreview(*node_, imageView);
  } else {
    auto placeholder = graphics::Image::named("Preview_Default");
    imageView->isSizeFixed = true;
    if (placeholder) imageView->fixedSize = placeholder->size();
    imageView->setImage(placeholder);
  }
  resetControls();
}

// Brings page and screen back to the state before playback. Both activate and stopPlayback use it,
// so it has to work with no delegate and, for the progress displays, with a view that is not
// loaded.
void VideoViewController::resetControls() {
  cancelAutoHide();
  cancelAutoStart();
  imageView->setHidden(false);
  playButton->setHidden(false);
  playButton->setAlpha(1);
  if (isViewLoaded()) ui::ProgressHUD::hideAllHUDsForView(view(), true);
  if (auto screen = delegate()) {
    screen->setControlBarHidden(true);
    screen->updateProgress(0, 0);
    screen->updateStatus("");
  }
}

// MARK: Taps

void VideoViewController::playButtonDidTap() {
  if (node_) playWithResumeCheck();
}

void VideoViewController::viewDidTap() {
  if (!node_) return;
  if (auto screen = delegate()) screen->setFullScreen(!screen->isFullScreen());
}

void VideoViewController::pointerMoved(const ui::View& window, graphics::Point location) {
  // Pointer movement matters only for a page on show that plays on this computer. With a network
  // renderer the controls are not hidden by the timer, so there is nothing to bring back.
  if (!isShow || !rendererIsLocal() || !isViewLoaded()) return;
  auto screen = delegate();
  if (!screen) return;
  // Over the playback screen (its bars too), not over a column beside it.
  const auto navigation = navigationController();
  const auto& area = navigation ? navigation->view() : view();
  // The movement is reported for any window, so the window is compared first; the location is in
  // window coordinates and is converted into the area before the hit test.
  if (area->rootView() != &window || !area->pointInside(area->convertPointFrom(location, nullptr))) return;
  // As a tap shows hidden controls; while the video plays they hide again once the pointer rests.
  if (screen->isFullScreen()) screen->setFullScreenAtRest(false);
  // Each movement restarts the timer, because scheduleAutoHide cancels the previous one. The
  // controls therefore go away autoHideSeconds after the last movement, not after the first.
  if (renderer_->state() == BARenderState::playing) scheduleAutoHide();
}

// MARK: Activation

void VideoViewController::activate(const PreviewDelegatePtr& delegate) {
  // The order counts: isShow must be true before a start can pass startPlayback, and resetControls
  // cancels a pending automatic start, so it has to run before the new one is scheduled at the
  // end.
  beginActivation(delegate);
  isShow = true;
  std::weak_ptr<VideoViewController> weak = self();
  pointerWatch_ = ui::PointerMovement::observe([weak](const ui::View& window, graphics::Point location) {
    if (auto page = weak.lock()) page->pointerMoved(window, location);
  });
  resetControls();
  chooseRendererForActivation(true);
  applyRotationRule();
  if (delegate && delegate->isListPlaying()) {
    scheduleAutoStart(autoStartSeconds,
                      [](PlaybackPage& page) { static_cast<VideoViewController&>(page).startPlayback(-1); });
  }
}

// Turning stays allowed without a renderer, on this computer, and for a local item on any
// renderer. For a remote item on a network renderer the remembered turn is reset as well, since
// prepareAndPlay would otherwise still pass it on with the options.
void VideoViewController::applyRotationRule() {
  if (!renderer_ || renderer_->isLocal() || (node_ && isLocalItem(*node_->item))) {
    imageView->enableRotationGesture = true;
    return;
  }
  // A network renderer shows the video upright.
  imageView->enableRotationGesture = false;
  imageView->lastImageOri = Orientation::up;
  imageView->applyOrientation();
}

void VideoViewController::deactivate(const PreviewDelegatePtr& delegate, bool) {
  if (node_) node_->item->cancelPreparation();
  // A cancelled preparation may still call back. Raising the generation makes those late calls
  // fail the check in prepareAndPlay, so they cannot start a page that has been left.
  ++prepareGeneration_;
  if (hud) hud->hide(true);
  hud = nullptr;
  // An item started on a chosen renderer plays that one item: paging away from it ends list play,
  // so the next page waits for the play button. A start with the play button keeps list play on.
  if (isPlayOne) {
    // This has to reach the old screen, so it happens before delegate_ is replaced below.
    // isPlayOne is then cleared, which keeps stopPlayback from sending the same message to the new
    // delegate.
    if (auto screen = this->delegate()) screen->setListPlaying(false);
  }
  isShow = false;
  isPlayOne = false;
  pointerWatch_.reset();
  delegate_ = delegate;
  stopPlayback();
}

// MARK: Starting and stopping

void VideoViewController::startPlayback(double startPosition) {
  if (!node_ || !isShow) return;
  // A renderer that is already chosen is kept. Without one, this computer plays: the advanced
  // player is taken when the item is a UPnPItem, its extension does not contain "mov" and the
  // setting asks for it. "film.mkv" from a server can get it, while "film.mov" gets the basic
  // player.
  if (!renderer_) {
    const auto& item = node_->item;
    const bool advanced = std::dynamic_pointer_cast<UPnPItem>(item) &&
                          titleExtension(item->title()).find("mov") == std::string::npos &&
                          settings().playerType == PlayerType::advanced;
    const auto kind = advanced ? LocalPlayer::advanced : LocalPlayer::basic;
    if (const auto& maker = localPlayerMaker()) {
      renderer_ = maker(kind);
    } else if (advanced) {
      renderer_ = std::make_shared<AdvancedRenderer>();
    } else {
      renderer_ = std::make_shared<BasicRenderer>();
    }
    if (!renderer_) return;
  }
  // Set anew at each start, because stopPlayback takes the delegate away even from a network
  // renderer that stays chosen.
  renderer_->setDelegate(asRenderDelegate());
  if (joined()) AnalyticsHelper::logEvent4PlayStart(node_, renderer_);
  fadePlayButton(0, true);
  keepScreenOnAsSet();
  if (!renderer_->isLocal()) sayStarting();
  prepareAndPlay(TranscodeMode::settings, startPosition);
}

void VideoViewController::startFromBeginning() {
  if (!node_) return;
  cancelAutoHide();
  cancelAutoStart();
  startPlayback(-1);
}

// The question is asked only when the stored id is this item's. Nothing starts while the prompt is
// open: the answer arrives through one of the two playbackRestoreDidChoose methods, and without a
// navigation controller no start follows.
void VideoViewController::playWithResumeCheck() {
  if (!node_) return;
  const auto& lastId = PlaybackRestore::shared().lastVideoId();
  if (!lastId || *lastId != node_->item->id()) {
    startFromBeginning();
    return;
  }
  auto navigation = navigationController();
  if (!navigation) {
    advancedLogger.info("no navigation controller to ask where {} should start", node_->item->title());
    return;
  }
  advancedLogger.info("the resume prompt asks where {} should start", node_->item->title());
  auto prompt = std::make_shared<PlaybackRestoreViewController>();
  prompt->delegate = std::shared_ptr<PlaybackRestoreViewControllerDelegate>(
      self(), static_cast<PlaybackRestoreViewControllerDelegate*>(this));
  prompt->setModalPresentationStyle(ui::ModalPresentationStyle::overFullScreen);
  prompt->setModalTransitionStyle(ui::ModalTransitionStyle::crossDissolve);
  navigation->present(prompt, true);
}

void VideoViewController::resumePlayback() {
  // Without a stored position nothing is started, not even from the beginning.
  if (auto position = PlaybackRestore::shared().lastVideoPlaybackPosition()) startPlayback(*position);
}

void VideoViewController::playbackRestoreDidChooseResume() {
  resumePlayback();
}

void VideoViewController::playbackRestoreDidChooseStartOver() {
  // The stored place is dropped before the start; otherwise restorePositionAndSave could find it
  // at the first position report and seek back to where the user chose not to go.
  PlaybackRestore::shared().clean();
  startFromBeginning();
}

// Returns the place reached so that a caller can start again from there. It can be called with
// nothing playing: renderer and picture are each checked before they are released.
double VideoViewController::stopPlayback() {
  if (isPlayOne) {
    if (auto screen = delegate()) screen->setListPlaying(false);
  }
  isPlayOne = false;
  forgetStart();
  resetControls();
  // Read while the renderer is still held: further down it is stopped and, if it is this
  // computer's player, released.
  const double position = ownItemPosition();
  if (renderer_) {
    // The delegate goes first, so that a state the renderer reports to its delegate while stopping
    // does not come back into stateUpdated and stop the page a second time.
    renderer_->setDelegate(nullptr);
    renderer_->stop();
    // This computer's players live only while they play; a network renderer stays chosen.
    if (renderer_->isLocal()) renderer_ = nullptr;
  }
  if (renderView) renderView->removeFromSuperview();
  renderView = nullptr;
  ui::Application::shared().setIdleTimerDisabled(false);
  return position;
}

// Common end of a failed preparation, which passes code 0, and of an interruption that is not
// retried, which passes the renderer's code. Playback is taken down before the error is shown over
// the page.
void VideoViewController::playbackFailed(int code) {
  if (auto screen = delegate()) screen->setListPlaying(false);
  stopPlayback();
  if (auto screen = delegate()) screen->setFullScreen(false);
  if (joined()) AnalyticsHelper::logEvent4PlayFailed(-1, node_, currentPosition);
  if (node_) showPlaybackError(*this, code, renderer_, *node_);
}

double VideoViewController::stopForRestart() {
  cancelAutoHide();
  return stopPlayback();
}

void VideoViewController::startAfterRestart(double position) {
  applyRotationRule();
  // This computer, which the registry does not list, plays with a player the start makes.
  if (!chosenRendererIsGone()) {
    // A restarted item counts as a single one, so paging away from it ends list play in
    // deactivate. The flag is set here because stopPlayback cleared it.
    isPlayOne = true;
    startPlayback(position);
  } else if (auto screen = delegate()) {
    screen->setListPlaying(false);
  }
}

// Works in two ways. With given settings, only their transcoding choice is used: the renderer is
// kept and the item is prepared again from the beginning. Without them, the saved settings are
// compared with their previous values, and a difference leads to a full stop and a start at the
// old place. Returns true when the item was started again.
bool VideoViewController::applySettings(const std::optional<Settings>& given) {
  if (!node_) return false;
  cancelAutoHide();
  if (!renderer_) return false;
  // A start on its way (its conversion, or its finished preparation held by a pause) has nothing
  // on the renderer yet, whatever the renderer's state: it is prepared again as the settings now
  // say.
  const auto state = renderer_->state();
  if (!isStarting() &&
      (state == BARenderState::stopped || state == BARenderState::interrupted || state == BARenderState::fileError)) {
    return false;
  }
  if (given) {
    // The prepared file on the renderer no longer fits the choice, so it is stopped before the new
    // preparation. Unlike stopPlayback this keeps the renderer, its delegate and the page's
    // controls.
    renderer_->stop();
    prepareAndPlay(given->transcoding == Transcoding::on ? TranscodeMode::on : TranscodeMode::off, -1);
    return true;
  }
  const auto& current = settings();
  if (current.videoQuality == current.lastVideoQuality && current.transcoding == current.lastTranscoding) return false;
  // The settings button paused the video before the settings covered it: it goes on from where
  // it stood, paused or playing, or from where its start was heading. A start that a pause held
  // stays held.
  const double position = itemPlace(true);
  startAgainKeepingPause([&] {
    stopPlayback();
    // stopPlayback has let go of this computer's player, so the renderer is chosen again. If that
    // gives none, startPlayback makes a player that suits the current settings.
    renderer_ = selectedRenderer();
    startPlayback(position);
  });
  return true;
}

// MARK: Play, pause and seek

void VideoViewController::playOrPause() {
  if (!node_) return;
  // A start that is still being prepared gets the tap first; the renderer's state says nothing
  // about it yet and would lead to a second start below.
  if (playWhileStarting()) {
    keepScreenOnAsSet();
    return;
  }
  // A shared renderer may still play or hold another page's item: play starts this video there.
  if (!renderer_ || !ownitem::holds(renderer_.get(), ownItemId()) || renderer_->state() == BARenderState::fileError ||
      renderer_->state() == BARenderState::interrupted || renderer_->state() == BARenderState::stopped) {
    playWithResumeCheck();
    return;
  }
  // This computer's player may still load an item that is to wait paused: it plays once loaded.
  if (renderer_->state() == BARenderState::paused ||
      (rendererIsLocal() && renderer_->state() == BARenderState::loading)) {
    // Covers a paused item, and a loading one on this computer. While the renderer is playing this
    // item, the method does nothing: pausing goes through pause().
    renderer_->play();
    keepScreenOnAsSet();
  }
}

// Also cancels a scheduled automatic start, which would otherwise begin playing after the user
// asked for a pause. If a start under way takes the pause, the renderer itself is left alone.
void VideoViewController::pause() {
  if (!node_) return;
  cancelAutoHide();
  cancelAutoStart();
  if (!pauseWhileStarting() && renderer_) renderer_->pause();
  ui::Application::shared().setIdleTimerDisabled(false);
}

void VideoViewController::seekBegan() {
  cancelAutoHide();
  isSeeking = true;
  if (renderer_ && renderer_->state() == BARenderState::playing && renderer_->isLocal()) {
    // Set before the pause, since stateUpdated ignores reports while it is true. The pause made
    // for dragging therefore does not end list play as a pause by the user does. A network
    // renderer keeps playing during the drag.
    isSeekPause = true;
    renderer_->pause();
  }
}

// A negative position means no seek, but a video paused for the drag still goes on. The flag is
// cleared after play(), so a report made within that call is still ignored.
void VideoViewController::seekEnded(double position) {
  isSeeking = false;
  if (position >= 0 && renderer_) {
    advancedLogger.info("the slider seeks to {}", position);
    renderer_->seek(position, nullptr);
  }
  if (isSeekPause) {
    if (renderer_) renderer_->play();
    isSeekPause = false;
  }
}

// MARK: Renderer reports

void VideoViewController::positionChanged(double seconds) {
  if (!showRunningPosition(seconds, isSeeking)) return;
  // The renderer plays the file as it was sent: a later interruption (an error at or near its end)
  // is no refusal of its format, and is not tried again converted, from the beginning.
  if (seconds > 0) isFirstTry = false;
  std::weak_ptr<VideoViewController> weak = self();
  dispatch::main().async([weak, seconds] {
    if (auto page = weak.lock()) page->restorePositionAndSave(seconds);
  });
}

// Runs for each accepted position but seeks at most once, as playbackRestored then blocks it. The
// stored place is read before the save at the end replaces it. With 300 stored and 300 reported
// the difference is 0: no seek is made, yet the restore counts as done.
void VideoViewController::restorePositionAndSave(double position) {
  auto& restore = PlaybackRestore::shared();
  const auto& lastId = restore.lastVideoId();
  const bool same = node_ ? lastId == node_->item->id() : !lastId;
  if (same && !playbackRestored && shouldRestorePlayback && restore.lastVideoPlaybackPosition() && renderer_) {
    const double stored = *restore.lastVideoPlaybackPosition();
    // A resume starts the renderer at the stored place already: a second seek there would only
    // hold the picture and the bar still while the renderer seeks.
    if (std::abs(position - stored) > restoredNearby) {
      advancedLogger.info("playback restored at {}", stored);
      renderer_->seek(stored, nullptr);
    }
    playbackRestored = true;
    shouldRestorePlayback = false;
  }
  if (node_) restore.save(node_->item->id(), position);
}

void VideoViewController::durationAvailable(double seconds) {
  // Zero, negative and NaN name no duration. An endless (live) stream plays with its duration
  // unknown.
  if (!node_ || std::isnan(seconds) || seconds <= 0) return;
  // Counts each playback that involves the network: a remote item, or a local one sent to a
  // network renderer. A local item on this computer is left out.
  if (!(isLocalItem(*node_->item) && (!renderer_ || renderer_->isLocal()))) {
    auto& manager = SettingsManager::shared();
    ++manager.streamingTimes;
    manager.save();
  }
  // An infinite duration passes the check above and is shown as unknown; 90 seconds is shown as
  // 90.
  showDuration(std::isfinite(seconds) ? std::optional(seconds) : std::nullopt);
  if (auto screen = delegate()) screen->setControlBarHidden(false);
  if (rendererIsLocal()) installRenderView();
}

void VideoViewController::stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId,
                                       BARenderState state, int code) {
  // Drops reports caused by the seek pause and reports about another item, which a shared renderer
  // can send while this page listens.
  if (isSeekPause || !isOwnItem(itemId)) return;
  advancedLogger.info("stateChanged: {}", renderStateName(state));
  // The renderer plays something else now: the item did not end, and its resume point stays.
  if (followRendererTakenElsewhere(state, code)) return;
  auto screen = delegate();
  const auto& pageView = view();
  switch (state) {
    case BARenderState::loading:
      showHUD(*this);
      break;
    case BARenderState::playing:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (screen) screen->setListPlaying(true);
      if (rendererIsLocal()) scheduleAutoHide();
      break;
    case BARenderState::paused:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (screen) screen->setListPlaying(false);
      break;
    // Here the item has reached its end. Clearing the resume point means that the next play starts
    // without the prompt. The screen is told last, after the page has stopped, because it may move
    // on to another item in response.
    case BARenderState::stopped: {
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (joined()) {
        std::optional<int64_t> cost;
        // Known only if a conversion both began and finished in this start. The fraction is cut
        // off: from 10.2 to 14.9 is 4.7 and is logged as 4.
        if (convertStartTime && convertStoptTime) cost = static_cast<int64_t>(*convertStoptTime - *convertStartTime);
        AnalyticsHelper::logEvent4PlaySucceed(node_, cost);
      }
      PlaybackRestore::shared().clean();
      // Read before stopping: stopping lets go of this computer's players.
      const std::optional<std::string> ownId = renderer_ ? std::optional(renderer_->id()) : std::nullopt;
      stopPlayback();
      // The end counts only if it comes from the renderer this page was using. With none held,
      // either of this computer's players is accepted by its fixed id.
      const bool ownEnd =
          ownId ? rendererId == *ownId : rendererId == BasicRenderer::kId || rendererId == AdvancedRenderer::kId;
      if (ownEnd && screen) screen->playbackDidFinish();
      break;
    }
    case BARenderState::interrupted:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      // One retry at most: preparing with conversion on clears isFirstTry, so a second
      // interruption goes to playbackFailed.
      if (isFirstTry) {
        prepareAndPlay(TranscodeMode::on, -1);
      } else {
        playbackFailed(code);
      }
      break;
    case BARenderState::fileError:
      if (screen) screen->setListPlaying(false);
      stopPlayback();
      if (screen) screen->setFullScreen(false);
      if (joined()) AnalyticsHelper::logEvent4PlayFailed(5, node_, currentPosition);
      showPlaybackError(*this, 404, renderer_, *node_);
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      break;
  }
  updateStreamingTime();
}

// MARK: Preparation

void VideoViewController::prepareAndPlay(TranscodeMode mode, double startPosition) {
  if (!node_) return;
  const auto item = node_->item;
  convertStartTime = std::nullopt;
  convertStoptTime = std::nullopt;
  // Each call replaces the preparation before it: that one is cancelled, its conversion times are
  // cleared, and the new generation makes its remaining callbacks ineffective.
  item->cancelPreparation();
  const uint64_t generation = ++prepareGeneration_;
  startBegan(startPosition);
  if (hud) hud->hide(true);
  hud = nullptr;

  auto option = optionFromSettings();
  // The zoom, the visible part and the turn of the preview travel with the options, which is why a
  // change to them on a network renderer needs a new preparation, as in imagePreviewChanged.
  option->zoom = imageView->lastZoom;
  option->startPoint = imageView->lastStartPoint;
  option->endPoint = imageView->lastEndPoint;
  option->imgOri = imageView->lastImageOri;
  if (renderer_) option->protocolInfo = renderer_->protocolInfo();
  option->startPosition = startPosition;

  // Holds for a local asset going to a network renderer with automatic conversion and no forced
  // mode. If the same asset is then refused, the retry arrives with mode on, takes the other
  // branch and has transcoding set to on.
  if (option->transcoding == Transcoding::auto_ && isLocalAsset() && renderer_ && !renderer_->isLocal() &&
      mode == TranscodeMode::settings) {
    // The asset decides; if the renderer then cannot take the file, one retry converts it.
    isFirstTry = true;
  } else {
    isFirstTry = false;
    if (mode == TranscodeMode::on) option->transcoding = Transcoding::on;
    if (mode == TranscodeMode::off) option->transcoding = Transcoding::off;
    // This computer plays its own videos as they are.
    if (rendererIsLocal() && isLocalAsset()) option->transcoding = Transcoding::off;
  }

  std::weak_ptr<VideoViewController> weak = self();
  // Gives the page only while it exists, is on show and has started no newer preparation. If a
  // restart raised the generation from 4 to 5, callbacks made for 4 get null and do nothing.
  auto current = [weak, generation]() -> std::shared_ptr<VideoViewController> {
    auto page = weak.lock();
    if (!page || page->prepareGeneration_ != generation || !page->isShow) return nullptr;
    return page;
  };
  item->prepare(
      option,
      [current, option](ProgressType kind, double fraction) {
        if (auto page = current()) page->handlePrepareProgress(kind, fraction, option);
      },
      [current, option](bool success) {
        if (auto page = current()) page->handlePrepareCompletion(success, option);
      });
}

void VideoViewController::showTranscodeSwitch(const PreviewOption& option) {
  // The switch makes sense only where conversion is a choice: a local asset on a network renderer.
  // A screen that does not implement TranscodeSwitchHost is skipped.
  if (rendererIsLocal() || !renderer_ || !isLocalAsset()) return;
  auto host = std::dynamic_pointer_cast<TranscodeSwitchHost>(delegate());
  if (host && !host->isStatusViewHidden()) host->showTranscodeSwitch(option.transcoding == Transcoding::on);
}

void VideoViewController::handlePrepareProgress(ProgressType kind, double fraction, const PreviewOptionPtr& option) {
  // The display is created by the first progress report, so an item that is ready at once shows
  // none. The conversion switch appears with it; if no report came, handlePrepareCompletion shows
  // the switch instead.
  if (!hud) {
    hud = ui::ProgressHUD::showHUDAddedTo(view(), true);
    hud->setMode(ui::ProgressHUD::Mode::annularDeterminate);
    showTranscodeSwitch(*option);
  }
  std::string key = "Downloading";
  if (kind == ProgressType::transcoding) {
    // An empty start time marks the first conversion report, so this block runs once per
    // preparation. Later reports only update the label and the progress.
    if (!convertStartTime) {
      convertStartTime = dispatch::main().now();
      // The video is on its way to the TV: the toolbar shows it as loading (pause), as after a tap
      // on play, unless the user paused it already.
      if (renderer_ && !renderer_->isLocal() && !isPausedWhileStarting()) {
        if (auto screen = delegate()) screen->setListPlaying(true);
      }
      auto upnp = std::dynamic_pointer_cast<UPnPRenderer>(renderer_);
      if (upnp && Util::parseDuration(node_->item->duration()) > logoMinimumDuration) {
        // The others show the logo while the video is converted. A TV whose slide show would
        // open for the logo and stay over the video gets none either.
        auto server = upnp->device()->properties.get("server");
        const bool refusesLogo = server && PeerQuirks::matches(PeerRule::noConvertingLogo, *server);
        if (!refusesLogo && !showsPicturesInASlideShow(upnp.get())) {
          upnp->setItem(std::make_shared<LogoItem>(), std::make_shared<PreviewOption>());
        }
      }
    }
    // The file is being converted already, so trying again with conversion after an interruption
    // would gain nothing.
    isFirstTry = false;
    key = "converting_please_wait_a_moment";
  }
  hud->setLabelText(localizedString(key));
  hud->setProgress(static_cast<float>(fraction));
}

void VideoViewController::handlePrepareCompletion(bool success, const PreviewOptionPtr& option) {
  // Stays empty when nothing was converted, and stateUpdated then logs no conversion time.
  if (convertStartTime && !convertStoptTime) convertStoptTime = dispatch::main().now();
  if (!hud) showTranscodeSwitch(*option);
  if (hud) hud->hide(true);
  if (!success) {
    playbackFailed(0);
    return;
  }
  // A start held here waits in this computer's player: the page shows its picture at the place.
  sendOrHoldPreparedItem(option, rendererIsLocal());
}

// MARK: Zooming and turning

void VideoViewController::imagePreviewChanged(const PreviewOptionPtr&) {
  // A restart is needed only where the picture was prepared with the zoom and turn in it, on a
  // network renderer. A renderer without a delegate is not playing for this page, since
  // stopPlayback removes it.
  if (!renderer_ || renderer_->isLocal() || !renderer_->delegate() || !node_ || !delegate() || !isShow) return;
  advancedLogger.info("video item imagePreviewChanged {}", node_->item->title());
  restart();
}

// A hidden play button means playback has taken over the page, so the turn is only noted.
// Otherwise the button fades out but is not hidden, and rotationEnded fades it back in.
void VideoViewController::rotationBegan() {
  if (playButton->isHidden()) {
    isRotating = true;
  } else {
    fadePlayButton(0, false);
  }
}

void VideoViewController::rotationEnded() {
  if (isRotating) {
    isRotating = false;
  } else {
    fadePlayButton(1, false);
  }
}

void VideoViewController::installRenderView() {
  if (!renderer_) return;
  renderView = renderer_->view({});
  if (!renderView) return;
  // A portrait preview of a video whose player reports a landscape size: the frames are stored
  // turned, and the picture takes the preview's shape. Kept for every later layout.
  const auto reported = renderer_->resolution();
  const auto shown = imageView->imageView->frame().size;
  // With a 180 x 320 preview and a reported size of 1920 x 1080 this is true, and
  // pictureResolution then gives 1080 x 1920.
  pictureTurned_ = shown.width < shown.height && reported.height < reported.width;
  const auto [w, h] = pictureResolution();
  if (!usable(w) || !usable(h)) return;
  const auto bounds = view()->bounds().size;
  // The smaller ratio makes the whole picture fit. A 1080 x 1920 picture in a 1280 x 720 view has
  // ratios 0.375 and about 1.19; 0.375 gives 405 x 720, centred.
  const double scale = std::min(bounds.height / h, bounds.width / w);
  if (!usable(scale)) return;
  videoSize = {w * scale, h * scale};
  // The frame is set without a turn, so that it describes the upright picture; a remembered turn
  // is applied on top afterwards.
  renderView->setTransform(ui::AffineTransform::identity());
  renderView->setFrame({{0, 0}, videoSize});
  renderView->setCenter({bounds.width / 2, bounds.height / 2});
  if (imageView->lastImageOri != Orientation::up) rotateRenderView(false, angleOf(imageView->lastImageOri));
  view()->addSubview(renderView);
  std::weak_ptr<VideoViewController> weak = self();
  std::weak_ptr<ui::View> picture = renderView;
  // The preview stays beneath the picture for a moment, so there is no empty gap while the first
  // frame appears. The picture is compared as well, because a restart within that time installs a
  // new one with its own delay.
  dispatch::main().after(fadeSeconds, [weak, picture] {
    auto page = weak.lock();
    // Stopped meanwhile: the preview is all there is to show.
    if (page && page->renderView && page->renderView == picture.lock()) page->imageView->setHidden(true);
  });
}

// Called on each layout pass. When the fitted size has not changed it returns early and leaves the
// transform alone, so a turn the user is making with the fingers is not reset.
void VideoViewController::layoutRenderView() {
  if (!renderer_ || !renderView) return;
  const auto [w, h] = pictureResolution();
  if (!usable(w) || !usable(h)) return;
  const auto bounds = view()->bounds().size;
  const double scale = std::min(bounds.height / h, bounds.width / w);
  const graphics::Size fitted{w * scale, h * scale};
  if (!usable(fitted.width) || !usable(fitted.height) || fitted == videoSize) return;
  videoSize = fitted;
  renderView->setTransform(ui::AffineTransform::identity());
  renderView->setFrame({{0, 0}, videoSize});
  renderView->setCenter({bounds.width / 2, bounds.height / 2});
  if (imageView->lastImageOri != Orientation::up) rotateRenderView(false, angleOf(imageView->lastImageOri));
}

// Without a renderer the size is zero, which callers reject through usable().
graphics::Size VideoViewController::pictureResolution() const {
  auto size = renderer_ ? renderer_->resolution() : graphics::Size{};
  if (pictureTurned_) std::swap(size.width, size.height);
  return size;
}

void VideoViewController::rotateRenderView(bool animated, double angle) {
  // Rounds to the nearest quarter turn: 1.2 radians is 0.76 of one and becomes 1, while 0.6 is
  // 0.38 and springs back to 0. The orientation is stored even with no picture, so
  // installRenderView can apply it later.
  const long turns = std::lround(angle / kQuarterTurn);
  imageView->lastImageOri = orientationOfTurns(turns);
  imageView->applyOrientation();
  if (!renderView) return;
  auto transform = ui::AffineTransform::makeRotation(static_cast<double>(turns) * kQuarterTurn);
  if (turns % 2 != 0 && usable(videoSize.width) && usable(videoSize.height)) {
    const auto bounds = view()->bounds().size;
    // After an odd turn the picture's width stands along the view's height. A 1280 x 720 picture
    // in a view of the same size gets min(0.5625, 1.78) and ends up 405 wide and 720 high.
    const double fit = std::min(bounds.height / videoSize.width, bounds.width / videoSize.height);
    transform = transform.scaled(fit, fit);
  }
  auto target = renderView;
  auto apply = [target, transform] { target->setTransform(transform); };
  if (animated) {
    ui::View::animate(fadeSeconds, apply);
  } else {
    apply();
  }
}

// The picture follows the fingers freely and snaps to a quarter turn at the end. Without an
// installed picture the gesture changes nothing here.
void VideoViewController::viewDidRotate(ui::RotationGestureRecognizer& recognizer) {
  switch (recognizer.state()) {
    case ui::GestureState::began:
      if (!isRotating && renderView) isRotating = true;
      break;
    case ui::GestureState::ended:
      if (isRotating && renderView) {
        isRotating = false;
        rotateRenderView(true, renderView->transform().rotation());
      }
      recognizer.setRotation(0);
      lastRotation = 0;
      break;
    default:
      if (isRotating && renderView) {
        // The recognizer gives the turn since the gesture began, so the part already applied is
        // subtracted: readings of 0.1 and 0.3 turn the picture by 0.1 and then by 0.2.
        renderView->setTransform(renderView->transform().rotated(recognizer.rotation() - lastRotation));
        lastRotation = recognizer.rotation();
      }
      break;
  }
}

void VideoViewController::viewWillLayoutSubviews() {
  ui::ViewController::viewWillLayoutSubviews();
  layoutRenderView();
}

void VideoViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  imageView->updateZoomScale();
}

void VideoViewController::didRotate(ui::InterfaceOrientation fromOrientation) {
  ui::ViewController::didRotate(fromOrientation);
  if (!imageView->isRotating) return;
  // A device turn interrupted a turn of the preview image: end it where it stands.
  imageView->isRotating = false;
  imageView->lastRotation = 0;
  if (auto pinch = imageView->pinchGestureRecognizer()) pinch->setEnabled(true);
  imageView->imageView->setHidden(false);
  imageView->rotateImageView->setTransform(ui::AffineTransform::identity());
  imageView->rotateImageView->removeFromSuperview();
  imageView->rotateImageView->setImage(std::nullopt);
  // The interrupted gesture will not report its own end, so the delegate is told here; for this
  // page that brings back a play button faded by rotationBegan.
  if (auto zooming = imageView->zoomingdelegate.lock()) zooming->rotationEnded();
}

// MARK: Helpers

bool VideoViewController::isLocalAsset() const {
  return node_ && std::dynamic_pointer_cast<LocalPHAsset>(node_->item) != nullptr;
}

void VideoViewController::cancelAutoHide() {
  if (autoHide) autoHide->cancel();
  autoHide = nullptr;
}

// Keeps at most one timer pending. The handle is cleared when the timer fires, so it refers only
// to a hide still to come.
void VideoViewController::scheduleAutoHide() {
  cancelAutoHide();
  std::weak_ptr<VideoViewController> weak = self();
  autoHide = dispatch::main().after(autoHideSeconds, [weak] {
    auto page = weak.lock();
    if (!page) return;
    page->autoHide = nullptr;
    if (auto screen = page->delegate()) screen->setFullScreenAtRest(true);
  });
}

void VideoViewController::keepScreenOnAsSet() {
  ui::Application::shared().setIdleTimerDisabled(settings().keepScreenOn);
}

void VideoViewController::fadePlayButton(double alpha, bool hideAtEnd) {
  // A hidden button would not show the fade in, so it is made visible first.
  if (!hideAtEnd) playButton->setHidden(false);
  std::weak_ptr<ui::Button> weak = playButton;
  ui::View::animate(
      fadeSeconds,
      [weak, alpha] {
        if (auto button = weak.lock()) button->setAlpha(alpha);
      },
      [weak, hideAtEnd](bool) {
        auto button = weak.lock();
        // The alpha is checked again because another fade may have begun meanwhile: a button that
        // is being shown once more must not be hidden by the end of the older fade.
        if (button && hideAtEnd && button->alpha() == 0) button->setHidden(true);
      });
}
