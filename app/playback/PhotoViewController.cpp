#include "app/playback/PhotoViewController.h"

#include "app/Views/ViewHelpers.h"
#include "app/localmedia/LocalPHAsset.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/DataModel.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/Util.h"
#include "app/playback/MediaNodePreview.h"
#include "app/playback/PageRenderer.h"
#include "app/playback/RendererListPlay.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/CastRenderer.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/graphics/Image.h"
#include "platform/services/Analytics.h"
#include "platform/ui/Constraints.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/UiApplication.h"

namespace {

using ui::LayoutAttribute;

void hideHUDs(const ui::ViewPtr& view) {
  if (view) ui::ProgressHUD::hideAllHUDsForView(view, true);
}

}  // namespace

// MARK: Loading

void PhotoViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const auto& root = view();
  // The screen's colour shows around the photo, as around a video: light with the bars, black in
  // full screen, the same behind the bars' places and beside the photo.
  root->setBackgroundColor(std::nullopt);

  std::weak_ptr<PhotoViewController> weak = self();
  auto action = [weak](ui::GestureRecognizer& recognizer) {
    if (auto page = weak.lock()) page->viewDidTap(static_cast<ui::TapGestureRecognizer&>(recognizer));
  };
  doubleTap_ = std::make_shared<ui::TapGestureRecognizer>();
  doubleTap_->setNumberOfTapsRequired(2);
  doubleTap_->addTarget(this, action);
  root->addGestureRecognizer(doubleTap_);
  singleTap_ = std::make_shared<ui::TapGestureRecognizer>();
  singleTap_->addTarget(this, action);
  singleTap_->requireToFail(doubleTap_);
  root->addGestureRecognizer(singleTap_);

  imageView = ImageZoomingView::make();
  imageView->enableRotationGesture = true;
  imageView->zoomingdelegate = std::shared_ptr<ImageZoomingDelegate>(self(), static_cast<ImageZoomingDelegate*>(this));
  root->addSubview(imageView);
  imageView->setTranslatesAutoresizingMaskIntoConstraints(false);
  ui::LayoutConstraint::activate({
      ui::pin(imageView, root, LayoutAttribute::top),
      ui::pin(imageView, root, LayoutAttribute::bottom),
      ui::pin(imageView, root, LayoutAttribute::left),
      ui::pin(imageView, root, LayoutAttribute::right),
  });

  showPreviewImage();
  if (joined()) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "PhotoView"}});
    advancedLogger.info("log event GAScreen.photo");
  }
}

void PhotoViewController::nodeReplaced() {
  if (isViewLoaded()) showPreviewImage();
}

void PhotoViewController::showPreviewImage() {
  if (node_) {
    loadPreview();
  } else {
    showPlaceholder();
  }
  resetControls();
}

void PhotoViewController::loadPreview() {
  pictureUnreadable_ = false;
  // The placeholder of an unreadable picture had its own size; the photo is fitted.
  imageView->isSizeFixed = false;
  std::weak_ptr<PhotoViewController> weak = self();
  showPreview(*node_, imageView, [weak] {
    if (auto page = weak.lock()) page->pictureCannotBeRead();
  });
}

void PhotoViewController::pictureCannotBeRead() {
  // A folder or plain item has no picture of its own to miss.
  if (!node_ || node_->item->type() != BAItemType::imageItem) return;
  advancedLogger.info("the picture of {} cannot be read", itemTitle());
  pictureUnreadable_ = true;
  showPlaceholder();
  // Reported when the page shows; an open page whose start was waiting for the picture hears it now.
  if (isShow) sayPictureUnreadable();
}

void PhotoViewController::sayPictureUnreadable() {
  auto screen = delegate();
  if (!screen) return;
  screen->setFullScreen(false);
  std::string text = localizedString("picture_cannot_be_read");
  if (auto at = text.find("[FILE_NAME]"); at != std::string::npos) text.replace(at, 11, itemTitle());
  screen->updateStatus(text);
}

void PhotoViewController::showPlaceholder() {
  auto placeholder = graphics::Image::named("Preview_Default");
  imageView->isSizeFixed = true;
  if (placeholder) imageView->fixedSize = placeholder->size();
  imageView->setImage(placeholder);
}

void PhotoViewController::resetControls() {
  if (imageView) imageView->setHidden(false);
  if (isViewLoaded()) hideHUDs(view());
  cancelAutoStart();
  cancelListPlay();
  // Photos have no position to show.
  if (auto screen = delegate()) screen->setControlBarHidden(true);
}

// MARK: Taps

void PhotoViewController::viewDidTap(ui::TapGestureRecognizer& recognizer) {
  if (!node_) return;
  if (recognizer.numberOfTapsRequired() == 2) {
    if (imageView && !imageView->isHidden()) {
      imageView->zoomToPoint(recognizer.locationIn(imageView->imageView.get()));
    }
    return;
  }
  if (auto screen = delegate()) screen->setFullScreen(!screen->isFullScreen());
}

// MARK: Activation

void PhotoViewController::activate(const PreviewDelegatePtr& delegate) {
  beginActivation(delegate);
  isShow = true;
  resetControls();
  chooseRendererForActivation(true);

  // Without the image yet, its arrival starts the page (imagePreviewChanged); a picture that could
  // not be read never arrives, and the page says so instead of starting.
  if (pictureUnreadable_) {
    sayPictureUnreadable();
  } else if (imageView->isReady) {
    scheduleStart(autoStartSeconds);
  }
}

void PhotoViewController::deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) {
  isShow = false;
  delegate_ = delegate;
  stopPlayback(stopRenderer);
}

// MARK: Starting and stopping

void PhotoViewController::scheduleStart(double delay) {
  scheduleAutoStart(delay, [](PlaybackPage& page) {
    auto& photo = static_cast<PhotoViewController&>(page);
    if (photo.isShow) photo.startPlayback();
  });
}

void PhotoViewController::startPlayback() {
  if (photoFileIsGone()) return;
  if (pictureUnreadable_) {
    // Nothing to show here or to send: the status line says why, where a start would have said
    // "Starting playback on ..." and waited for a picture that cannot come.
    sayPictureUnreadable();
    return;
  }
  if (!renderer_ || renderer_->isLocal()) {
    startListPlay();
  } else {
    startPlayTo();
  }
  if (joined()) AnalyticsHelper::logEvent4PlayStart(node_, renderer_);
  const bool ownItem = !node_ || isLocalItem(*node_->item);
  // Showing this computer's own photo here streams nothing.
  if (!(ownItem && (!renderer_ || renderer_->isLocal()))) {
    auto& manager = SettingsManager::shared();
    ++manager.streamingTimes;
    manager.save();
  }
}

void PhotoViewController::startPlayTo() {
  if (!node_ || !renderer_ || renderer_->isLocal()) return;
  advancedLogger.info("photo item start play to {}", itemTitle());
  if (listPlay) listPlay->cancel();
  cancelAutoStart();
  RendererListPlay::endOn(renderer_->id());
  renderer_->setDelegate(std::shared_ptr<BARenderDelegate>(self(), static_cast<BARenderDelegate*>(this)));
  sayStarting();
  if (!imageView || !imageView->isReady) return;
  auto option = optionFromSettings();
  option->zoom = imageView->lastZoom;
  option->startPoint = imageView->lastStartPoint;
  option->endPoint = imageView->lastEndPoint;
  option->imgOri = imageView->lastImageOri;
  renderer_->setItem(node_->item, option);
  playOnceMore_ = showsPicturesInASlideShow(renderer_.get());
}

void PhotoViewController::startListPlay() {
  const double duration = static_cast<double>(settings().duration);
  if (listPlay) listPlay->cancel();
  // Without a screen the page goes on by itself.
  if (auto screen = delegate(); screen && !screen->isListPlaying()) return;
  if (!imageView || !imageView->isReady) return;
  ui::Application::shared().setIdleTimerDisabled(settings().keepScreenOn);
  std::weak_ptr<PhotoViewController> weak = self();
  listPlay = dispatch::main().after(duration + slideShowExtraSeconds, [weak, duration] {
    if (auto page = weak.lock()) page->slideShowStep(duration);
  });
}

void PhotoViewController::slideShowStep(double duration) {
  listPlay = nullptr;
  if (!imageView || imageView->imageView->image()) {
    advancedLogger.info("photo item playback Finish {}", itemTitle());
    if (auto screen = delegate()) screen->playbackDidFinish();
    return;
  }
  advancedLogger.info("photo item no image!!!! {}", itemTitle());
  std::weak_ptr<PhotoViewController> weak = self();
  listPlay = dispatch::main().after(duration, [weak] {
    auto page = weak.lock();
    if (!page) return;
    if (auto screen = page->delegate()) screen->playbackDidFinish();
  });
}

void PhotoViewController::stopPlayback(bool stopRenderer) {
  forgetStart();
  resetControls();
  ui::Application::shared().setIdleTimerDisabled(false);
  if (renderer_) renderer_->setDelegate(nullptr);
  if (stopRenderer) {
    if (renderer_) renderer_->stop();
    if (auto screen = delegate()) screen->updateStatus("");
  }
  renderer_ = nullptr;
}

double PhotoViewController::stopForRestart() {
  stopPlayback(true);
  return -1;
}

void PhotoViewController::startAfterRestart(double) {
  startPlayback();
}

bool PhotoViewController::applySettings(const std::optional<Settings>&) {
  if (!node_) return false;
  const auto& current = settings();
  if (current.resolution == current.lastResolution) return false;
  if (imageView) loadPreview();
  restart();
  return true;
}

bool PhotoViewController::fileIsGone() const {
  auto asset = node_ ? std::dynamic_pointer_cast<LocalPHAsset>(node_->item) : nullptr;
  return asset && !asset->fileExists();
}

bool PhotoViewController::photoFileIsGone() {
  if (!fileIsGone()) return false;
  // Deleted while its page was open: what the page still shows is a copy of a photo that no longer
  // exists, and a renderer could not fetch it.
  advancedLogger.info("the file of {} is gone", itemTitle());
  if (imageView) {
    imageView->isReady = false;
    showPlaceholder();
  }
  if (auto screen = delegate()) screen->setFullScreen(false);
  showPlaybackError(*this, 404, renderer_, *node_);
  return true;
}

// MARK: List play

void PhotoViewController::playOrPause() {
  if (fileIsGone()) {
    // Nothing to show: play stays play, and the page says why instead of waiting for an image
    // that cannot come.
    if (imageView && imageView->isReady) photoFileIsGone();
    if (auto screen = delegate()) {
      screen->setListPlaying(false);
      screen->updateStatus(localizedString("nothing_to_play_photo_file_is_gone"));
    }
    return;
  }
  if (pictureUnreadable_) {
    if (auto screen = delegate()) screen->setListPlaying(false);
    sayPictureUnreadable();
    return;
  }
  startListPlay();
}

void PhotoViewController::pause() {
  ui::Application::shared().setIdleTimerDisabled(false);
  cancelListPlay();
}

// MARK: Renderer reports

void PhotoViewController::stateUpdated(const std::string&, const std::optional<std::string>& itemId,
                                       BARenderState state, int code) {
  if (!isOwnItem(itemId)) return;
  advancedLogger.info("stateChanged: {}", renderStateName(state));
  if (followRendererTakenElsewhere(state, code)) return;
  if (playOnceMore_ && renderer_ && (state == BARenderState::stopped || state == BARenderState::playing)) {
    playOnceMore_ = false;
    advancedLogger.info("{} keeps a slide show: one Play more for {}", renderer_->name(), itemTitle());
    renderer_->play();
  }
  auto screen = delegate();
  const auto& pageView = view();
  switch (state) {
    case BARenderState::interrupted:
      hideHUDs(pageView);
      if (screen) screen->setFullScreen(false);
      if (joined()) AnalyticsHelper::logEvent4PlayFailed(-1, node_, std::nullopt);
      showPlaybackError(*this, code, renderer_, *node_);
      break;
    case BARenderState::stopped:
    case BARenderState::paused:
      hideHUDs(pageView);
      break;
    case BARenderState::playing:
      hideHUDs(pageView);
      advancedLogger.info("photo item on playing {}", itemTitle());
      // The slide-show time counts from when the TV shows the photo.
      if (renderer_ && !renderer_->isLocal()) startListPlay();
      break;
    case BARenderState::loading:
      showHUD(*this);
      break;
    case BARenderState::fileError:
      if (screen) screen->setFullScreen(false);
      if (joined()) AnalyticsHelper::logEvent4PlayFailed(5, node_, std::nullopt);
      showPlaybackError(*this, 404, renderer_, *node_);
      hideHUDs(pageView);
      break;
  }
  updateStreamingTime();
}

// MARK: Zooming and turning

void PhotoViewController::imagePreviewChanged(const PreviewOptionPtr&) {
  if (!delegate() || !isShow) return;
  advancedLogger.info("photo item imagePreviewChanged {}", itemTitle());
  scheduleStart(previewChangeSeconds);
}

void PhotoViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  const graphics::Size size = view()->bounds().size;
  const bool resized = laidOutSize_.width > 0 && laidOutSize_.height > 0 && size != laidOutSize_;
  laidOutSize_ = size;
  // The image view fits the photo to its new size by itself. A network renderer gets the region
  // now shown once the size has settled (a window dragged bigger passes through many sizes); the
  // report is dropped when nothing changed for it.
  if (resized && imageView) imageView->scheduleNotify();
}

void PhotoViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  if (!imageView) return;
  // The new size shows another region: a network renderer gets it.
  imageView->updateZoomScale();
  imageView->notifyPreviewOption();
}

void PhotoViewController::didRotate(ui::InterfaceOrientation fromOrientation) {
  ui::ViewController::didRotate(fromOrientation);
  if (!imageView || !imageView->isRotating) return;
  // A device turn interrupted a turn of the image: drop it, the image stays as it was.
  imageView->isRotating = false;
  imageView->lastRotation = 0;
  if (auto pinch = imageView->pinchGestureRecognizer()) pinch->setEnabled(true);
  imageView->imageView->setHidden(false);
  imageView->rotateImageView->setTransform(ui::AffineTransform::identity());
  imageView->rotateImageView->removeFromSuperview();
  imageView->rotateImageView->setImage(std::nullopt);
  if (auto zooming = imageView->zoomingdelegate.lock()) zooming->rotationEnded();
}

// MARK: Helpers

std::string PhotoViewController::itemTitle() const {
  return node_ ? node_->item->title() : std::string();
}

void PhotoViewController::cancelListPlay() {
  if (listPlay) listPlay->cancel();
  listPlay = nullptr;
}
