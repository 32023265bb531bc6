#include "app/playback/MusicViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/Views/ViewHelpers.h"
#include "app/model/AnalyticsHelper.h"
#include "app/model/ColorHex.h"
#include "app/model/DataModel.h"
#include "app/model/LocalMusicItem.h"
#include "app/model/MediaItemHelpers.h"
#include "app/model/OwnItem.h"
#include "app/model/UPnPItem.h"
#include "app/model/Util.h"
#include "app/playback/PageRenderer.h"
#include "app/services/AdvancedLogger.h"
#include "app/services/SettingsManager.h"
#include "app/streaming/BasicRenderer.h"
#include "app/streaming/CastRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NamedColor.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/services/Analytics.h"
#include "platform/ui/Constraints.h"

namespace {

using ui::LayoutAttribute;
using ui::LayoutRelation;

// A cover counts as present when it yields a picture this small.
constexpr graphics::Size kArtProbeSize{40, 40};
constexpr double kNoAlbumAngle = -std::numbers::pi / 4;
constexpr double kImageMaxHeight = 600;
constexpr double kBlankMinHeight = 200;
// The smallest type the artist and album shrink to on a short page.
constexpr double kNoAlbumMinimumFontSize = 12;
// The code under which the playback error names the renderer and the format it cannot take.
constexpr int kFormatNotSupported = 403;

MusicViewController::LocalPlayerMaker& localPlayerMaker() {
  static MusicViewController::LocalPlayerMaker maker;
  return maker;
}

bool hasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Whether the item brings a picture of its own for the page to show.
bool hasArt(const BAMediaItem& item) {
  if (auto song = dynamic_cast<const LocalMusicItem*>(&item)) {
    auto artwork = song->song()->artwork();
    return artwork && artwork->imageWithSize(kArtProbeSize).has_value();
  }
  if (auto upnp = dynamic_cast<const UPnPItem*>(&item)) return upnp->thumbnailUrl.has_value();
  return true;
}

ui::LayoutConstraintPtr withPriority(ui::LayoutConstraintPtr constraint, ui::LayoutPriority priority) {
  constraint->setPriority(priority);
  return constraint;
}

}  // namespace

void MusicViewController::setLocalPlayerMaker(LocalPlayerMaker maker) {
  localPlayerMaker() = std::move(maker);
}

// MARK: Loading

void MusicViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const auto& root = view();
  root->setBackgroundColor(graphics::namedColor("Background"));

  root->addSubview(albumView);
  albumView->addSubview(noAlbumLabel);
  root->addSubview(imageView);
  root->addSubview(blankView);
  blankView->addSubview(playModeButton);
  blankView->addSubview(titleLabel);
  albumView->setClipsToBounds(true);
  albumView->setBackgroundColor(colorFromHex("0xF0F0F0", 1));
  imageView->setContentMode(ui::ContentMode::scaleAspectFit);

  for (const auto& each :
       std::initializer_list<ui::ViewPtr>{albumView, noAlbumLabel, imageView, blankView, playModeButton, titleLabel}) {
    each->setTranslatesAutoresizingMaskIntoConstraints(false);
  }
  titleCenterY_ = ui::pin(titleLabel, blankView, LayoutAttribute::centerY);
  ui::LayoutConstraint::activate({
      ui::pin(albumView, imageView, LayoutAttribute::top),
      ui::pin(albumView, root, LayoutAttribute::left),
      ui::pin(albumView, root, LayoutAttribute::right),
      ui::pin(albumView, imageView, LayoutAttribute::bottom),

      ui::pin(noAlbumLabel, albumView, LayoutAttribute::centerX),
      ui::pin(noAlbumLabel, albumView, LayoutAttribute::centerY),

      ui::pin(imageView, LayoutAttribute::top, root->topLayoutGuide(), LayoutAttribute::bottom),
      ui::pin(imageView, LayoutAttribute::width, imageView, LayoutAttribute::height),
      ui::LayoutConstraint::make(imageView, LayoutAttribute::height, LayoutRelation::lessThanOrEqual, kImageMaxHeight),
      withPriority(ui::pin(imageView, root, LayoutAttribute::left), ui::priorityMedium),
      withPriority(ui::pin(imageView, root, LayoutAttribute::right), ui::priorityMedium),
      withPriority(ui::pin(imageView, root, LayoutAttribute::centerX), ui::priorityDefaultHigh),

      ui::pin(blankView, LayoutAttribute::top, imageView, LayoutAttribute::bottom),
      ui::pin(blankView, root, LayoutAttribute::left),
      ui::pin(blankView, root, LayoutAttribute::right),
      ui::pin(blankView, LayoutAttribute::bottom, root->bottomLayoutGuide(), LayoutAttribute::top),
      ui::LayoutConstraint::make(blankView, LayoutAttribute::height, LayoutRelation::greaterThanOrEqual,
                                 kBlankMinHeight),

      ui::pin(titleLabel, blankView, LayoutAttribute::centerX, 20),
      titleCenterY_,
      ui::pin(titleLabel, blankView, LayoutAttribute::left, 60, LayoutRelation::greaterThanOrEqual),
      ui::pin(titleLabel, blankView, LayoutAttribute::right, -20, LayoutRelation::lessThanOrEqual),

      ui::pin(playModeButton, titleLabel, LayoutAttribute::centerY),
      ui::pin(playModeButton, LayoutAttribute::right, titleLabel, LayoutAttribute::left, -20),
      ui::pin(playModeButton, blankView, LayoutAttribute::left, 20, LayoutRelation::greaterThanOrEqual),
  });

  titleLabel->setText("Unnamed Sony");
  titleLabel->setFont(graphics::Font::named("HelveticaNeue-Light", 17));
  std::weak_ptr<MusicViewController> weak = self();
  playModeButton->addTarget(this, ui::ControlEvent::touchUpInside, [weak] {
    if (auto page = weak.lock()) page->onPlayMode();
  });

  showItemInfo();
  if (joined()) {
    services::Analytics::shared().logEvent("screen_view", {{"screen_name", "MusicView"}});
    advancedLogger.info("log event GAScreen.music");
  }
}

void MusicViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  updatePlayModeButton();
}

void MusicViewController::nodeReplaced() {
  if (isViewLoaded()) showItemInfo();
  updateNowPlayingInfo();
}

void MusicViewController::showItemInfo() {
  if (!node_) {
    artwork_.cancel(*imageView);
    imageView->setImage(graphics::Image::named("Preview_Default"));
    resetControls();
    return;
  }
  const auto& item = node_->item;
  const bool art = hasArt(*item);
  // Without art nothing is loaded: a stand-in picture arriving later would otherwise fill the
  // hidden view and become the now-playing artwork. The art of the song shown before must not
  // arrive either.
  if (art) {
    artwork_.show(imageView, [&](auto done) { return node_->loadPreviewImage(done); });
  } else {
    artwork_.cancel(*imageView);
  }

  const auto* tags = dynamic_cast<const MusicItem*>(item.get());
  const auto artist = tags ? tags->artist() : std::nullopt;
  const auto album = tags ? tags->album() : std::nullopt;
  titleLabel->setText(hasText(artist) ? *artist + " - " + item->title() : item->title());

  if (art) {
    noAlbumLabel->setHidden(true);
    imageView->setHidden(false);
  } else {
    noAlbumLabel->setHidden(false);
    noAlbumLabel->setText(hasText(artist) && hasText(album) ? *artist + " \r\n " + *album : item->title());
    noAlbumLabel->setNumberOfLines(0);
    noAlbumLabel->setTextAlignment(ui::TextAlignment::center);
    noAlbumLabel->setTransform(ui::AffineTransform::makeRotation(kNoAlbumAngle));
    applyNoAlbumFont();
    noAlbumLabel->setTextColor(colorFromHex("0x666666", 1).value_or(graphics::Color{0.4, 0.4, 0.4, 1}));
    imageView->setHidden(true);
    imageView->setImage(std::nullopt);
  }
  resetControls();
}

void MusicViewController::applyNoAlbumFont() {
  const auto bounds = view()->bounds().size;
  const bool tallTablet = isPad() && bounds.height > bounds.width;
  double size = tallTablet ? 70 : 40;
  auto font = graphics::Font::named("HelveticaNeue-Bold", size);
  // The label is turned by 45 degrees inside the album view, which clips it: its turned box,
  // (width + height) / sqrt(2) on each side, must fit the album view's shorter side, so a short
  // page (a small window) takes a smaller type instead of cutting the artist and the album.
  const auto room = albumView->bounds().size;
  const double side = std::min(room.width, room.height);
  if (side > 0) {
    auto probe = ui::Label::make();
    probe->setNumberOfLines(0);
    probe->setText(noAlbumLabel->text());
    for (int attempt = 0; attempt < 4 && size > kNoAlbumMinimumFontSize; ++attempt) {
      probe->setFont(font);
      const auto needed = probe->sizeThatFits({0, 0});
      const double turned = (needed.width + needed.height) / std::numbers::sqrt2;
      if (turned <= side) break;
      size = std::max(kNoAlbumMinimumFontSize, std::floor(size * side / turned));
      font = graphics::Font::named("HelveticaNeue-Bold", size);
    }
  }
  // Setting the same font again would lay the page out again, and again after that.
  if (noAlbumLabel->font() != font) noAlbumLabel->setFont(font);
}

void MusicViewController::resetControls() {
  if (isViewLoaded()) ui::ProgressHUD::hideAllHUDsForView(view(), true);
  cancelAutoStart();
  if (auto screen = delegate()) {
    screen->setControlBarHidden(true);
    screen->updateProgress(0, 0);
  }
  setTitleOffset(0);
  if (auto screen = delegate()) {
    screen->setFullScreen(false);
    screen->updateStatus("");
  }
}

void MusicViewController::controlBarShown() {
  setTitleOffset(progressTitleOffset);
}

void MusicViewController::setTitleOffset(double offset) {
  if (titleCenterY_) titleCenterY_->setConstant(offset);
}

void MusicViewController::updatePlayModeButton() {
  const char* name = "TableView_Music_Repeat";
  switch (settings().playmode) {
    case PlayMode::loop:
      break;
    case PlayMode::random:
      name = "TableView_Music_Shuffle";
      break;
    case PlayMode::singleLoop:
      name = "TableView_Music_RepeatOne";
      break;
  }
  playModeButton->setImage(graphics::Image::named(name), ui::ControlState::normal);
}

void MusicViewController::onPlayMode() {
  auto& mode = settings().playmode;
  switch (mode) {
    case PlayMode::loop:
      mode = PlayMode::singleLoop;
      break;
    case PlayMode::singleLoop:
      mode = PlayMode::random;
      break;
    case PlayMode::random:
      mode = PlayMode::loop;
      break;
  }
  updatePlayModeButton();
}

void MusicViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  // The view and the album view have their sizes only once they are laid out, and a desktop
  // window turns or shrinks by being resized.
  if (imageView->isHidden()) applyNoAlbumFont();
}

void MusicViewController::willAnimateRotation(ui::InterfaceOrientation orientation, double duration) {
  ui::ViewController::willAnimateRotation(orientation, duration);
  if (imageView->isHidden()) applyNoAlbumFont();
}

// MARK: Activation

void MusicViewController::activate(const PreviewDelegatePtr& delegate) {
  ++activation_;
  beginActivation(delegate);
  resetControls();
  // Speakers of every maker play songs.
  chooseRendererForActivation(false);
  if (delegate && delegate->isListPlaying()) {
    scheduleAutoStart(autoStartSeconds,
                      [](PlaybackPage& page) { static_cast<MusicViewController&>(page).startPlayback(-1); });
  }
}

void MusicViewController::deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) {
  ++activation_;
  if (node_) node_->item->cancelPreparation();
  ++prepareGeneration_;
  hideHud();
  delegate_ = delegate;
  stopPlayback(stopRenderer);
}

// MARK: Starting and stopping

void MusicViewController::startPlayback(double startPosition) {
  if (!node_) return;
  if (!renderer_) {
    const auto& maker = localPlayerMaker();
    renderer_ = maker ? maker() : std::make_shared<BasicRenderer>();
    if (!renderer_) return;
  }
  renderer_->setDelegate(asRenderDelegate());
  if (joined()) AnalyticsHelper::logEvent4PlayStart(node_, renderer_);
  if (!renderer_->isLocal()) sayStarting();

  const auto item = node_->item;
  item->cancelPreparation();
  const uint64_t generation = ++prepareGeneration_;
  startBegan(startPosition);
  hideHud();

  auto option = optionFromSettings();
  option->startPosition = startPosition;
  if (const auto song = std::dynamic_pointer_cast<LocalMusicItem>(item)) {
    if (renderer_->isLocal()) {
      // This computer's player reads the song from its own file, in any format the library lists:
      // nothing is exported for it, whatever the transcoding setting (which is for what goes to a
      // TV).
      handlePrepareCompletion(true, option);
      return;
    }
    if (lpcmFor_ == std::pair(item->id(), renderer_->id())) {
      // The renderer refused the song's type: it goes as LPCM, whatever its own format.
      option->protocolInfo = renderer_->protocolInfo();
      option->transcoding = Transcoding::on;
      option->asLpcm = true;
    } else if (!songGoesTo(*song, *renderer_, *option)) {
      // A song neither way fits is one the renderer cannot be sent.
      advancedLogger.error("cannot send {} to {}: it takes no {} and that format cannot be exported", item->title(),
                           renderer_->name(), song->formatName());
      playbackFailed(kFormatNotSupported, song->formatName());
      return;
    }
  }

  std::weak_ptr<MusicViewController> weak = self();
  auto current = [weak, generation]() -> std::shared_ptr<MusicViewController> {
    auto page = weak.lock();
    if (!page || page->prepareGeneration_ != generation) return nullptr;
    return page;
  };
  item->prepare(
      option,
      [current](ProgressType kind, double fraction) {
        if (auto page = current()) page->handlePrepareProgress(kind, fraction);
      },
      [current, option](bool success) {
        if (auto page = current()) page->handlePrepareCompletion(success, option);
      });
}

void MusicViewController::handlePrepareProgress(ProgressType kind, double fraction) {
  if (!hud) {
    hud = ui::ProgressHUD::showHUDAddedTo(view(), true);
    hud->setMode(ui::ProgressHUD::Mode::annularDeterminate);
  }
  hud->setLabelText(
      localizedString(kind == ProgressType::transcoding ? "converting_please_wait_a_moment" : "Downloading"));
  hud->setProgress(static_cast<float>(fraction));
}

void MusicViewController::handlePrepareCompletion(bool success, const PreviewOptionPtr& option) {
  hideHud();
  if (!success) {
    playbackFailed(0);
    return;
  }
  sendOrHoldPreparedItem(option);
}

double MusicViewController::stopPlayback(bool localOnly) {
  forgetStart();
  resetControls();
  if (!renderer_) return -1;
  const double position = ownItemPosition();
  renderer_->setDelegate(nullptr);
  if (!localOnly || renderer_->isLocal()) renderer_->stop();
  return position;
}

void MusicViewController::playbackFailed(int code, const std::optional<std::string>& format) {
  if (auto screen = delegate()) screen->setListPlaying(false);
  stopPlayback(false);
  if (auto screen = delegate()) screen->setFullScreen(false);
  if (joined()) AnalyticsHelper::logEvent4PlayFailed(-1, node_, currentPosition);
  if (node_) showPlaybackError(*this, code, renderer_, *node_, format);
}

double MusicViewController::stopForRestart() {
  return stopPlayback(false);
}

void MusicViewController::startAfterRestart(double position) {
  if (!renderer_) {
    // This computer chosen: its own player, made by the start, plays the song on.
    if (!chosenRendererIsGone()) {
      startPlayback(position);
    } else if (auto screen = delegate()) {
      screen->setListPlaying(false);
    }
    return;
  }
  if (!renderer_->isLocal() && renderer_->state() == BARenderState::playing) {
    takeOverRenderer(position);
    return;
  }
  startPlayback(position);
}

void MusicViewController::takeOverRenderer(double startPosition) {
  auto screen = delegate();
  if (screen) screen->setSwitching(true);
  // The song is on its way from now: a pause in the wait holds its start.
  startBegan(startPosition);
  advancedLogger.info("{} is taken over: {} starts in {} s", renderer_->name(), node_->item->title(), switchSeconds);
  renderer_->stop();
  std::weak_ptr<MusicViewController> weak = self();
  std::weak_ptr<PreviewDelegate> weakScreen = screen;
  const uint64_t activation = activation_;
  dispatch::main().after(switchSeconds, [weak, weakScreen, activation, startPosition] {
    // A page that was paged away meanwhile starts nothing: the renderer may play the next page's
    // song by now. The screen's flag is cleared even then, and when the page is gone: left on, it
    // would keep every later song end from moving the list on.
    auto page = weak.lock();
    if (page && page->node_ && page->activation_ == activation) {
      page->cancelAutoStart();
      page->startPlayback(startPosition);
    }
    if (auto screen = weakScreen.lock()) screen->setSwitching(false);
  });
}

bool MusicViewController::applySettings(const std::optional<Settings>&) {
  if (!node_ || isLocalItem(*node_->item)) return false;
  const auto& current = settings();
  if (current.transcoding == current.lastTranscoding) return false;
  // A start on its way has nothing on the renderer yet, whatever the renderer's state: it is
  // prepared again as the settings now say, from its place, and a start that a pause held stays
  // held.
  if (!renderer_ || (renderer_->state() == BARenderState::stopped && !isStarting())) return false;
  startAgainKeepingPause([&] {
    const double position = itemPlace(false);
    stopPlayback(false);
    renderer_ = selectedRenderer();
    startPlayback(position);
  });
  return true;
}

// MARK: Play, pause and seek

void MusicViewController::playOrPause() {
  if (!node_) return;
  if (playWhileStarting()) {
    updateNowPlayingInfo();
    return;
  }
  const auto& item = node_->item;
  if (renderer_ && !renderer_->isLocal()) {
    const auto held = renderer_->item();
    if (ownitem::holds(renderer_.get(), ownItemId()) && renderer_->state() == BARenderState::playing) {
      // The TV plays the song: a take-over would stop it and start it again from 0:00. A pause
      // that a slow TV has not answered yet may still be on its way, and play goes after it; a TV
      // that cannot pause plays on, and play sends nothing.
      auto screen = delegate();
      if (screen && screen->isControlBarHidden()) {
        renderer_->setDelegate(asRenderDelegate());
        durationAvailable(Util::parseDuration(item->duration()));
      }
      if (rendererCannotPause()) {
        advancedLogger.info("{} plays {} on: play sends nothing", renderer_->name(), item->title());
      } else {
        renderer_->play();
      }
      updateNowPlayingInfo();
      return;
    }
    if (renderer_->state() == BARenderState::playing || !held || held->id() != item->id()) {
      takeOverRenderer(-1);
      updateNowPlayingInfo();
      return;
    }
  }
  if (!renderer_ || renderer_->state() == BARenderState::stopped || renderer_->state() == BARenderState::interrupted ||
      renderer_->state() == BARenderState::fileError) {
    cancelAutoStart();
    // A song its renderer let go of, or that went silent, goes on where it stood.
    startPlayback(keptPlace().value_or(-1));
  }
  if (renderer_ && renderer_->state() == BARenderState::paused) {
    auto screen = delegate();
    if (screen && screen->isControlBarHidden()) {
      renderer_->setDelegate(asRenderDelegate());
      durationAvailable(Util::parseDuration(item->duration()));
    }
    renderer_->play();
  }
  updateNowPlayingInfo();
}

void MusicViewController::pause() {
  if (!node_) return;
  cancelAutoStart();
  if (!pauseWhileStarting() && renderer_) renderer_->pause();
}

void MusicViewController::seekBegan() {
  isSeeking = true;
  if (renderer_ && renderer_->isLocal() && renderer_->state() == BARenderState::playing) {
    isSeekPause = true;
    renderer_->pause();
  }
}

void MusicViewController::seekEnded(double position) {
  isSeeking = false;
  if (position >= 0 && renderer_) {
    advancedLogger.info("the slider seeks to {}", position);
    renderer_->seek(position, nullptr);
    updateNowPlayingInfo();
  }
  if (isSeekPause) {
    if (renderer_) renderer_->play();
    isSeekPause = false;
  }
}

// MARK: Renderer reports

void MusicViewController::positionChanged(double seconds) {
  showRunningPosition(seconds, isSeeking);
}

void MusicViewController::durationAvailable(double seconds) {
  // Zero, negative and NaN name no duration; an endless stream plays with its duration unknown.
  if (std::isnan(seconds) || seconds <= 0 || !node_) return;
  if (!(isLocalItem(*node_->item) && (!renderer_ || renderer_->isLocal()))) {
    auto& manager = SettingsManager::shared();
    ++manager.streamingTimes;
    manager.save();
  }
  showDuration(std::isfinite(seconds) ? std::optional(seconds) : std::nullopt);
  if (auto screen = delegate()) screen->setControlBarHidden(false);
  setTitleOffset(progressTitleOffset);
  updateNowPlayingInfo();
}

void MusicViewController::stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId,
                                       BARenderState state, int code) {
  if (isSeekPause || !isOwnItem(itemId)) return;
  advancedLogger.info("stateChanged: {}", renderStateName(state));
  if (followRendererTakenElsewhere(state, code)) return;
  const auto& pageView = view();
  switch (state) {
    case BARenderState::interrupted:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (code == kRenderCodeTypeRefused && sendAgainAsLpcm()) break;
      playbackFailed(code);
      break;
    case BARenderState::stopped: {
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (joined()) AnalyticsHelper::logEvent4PlaySucceed(node_, std::nullopt);
      stopPlayback(false);
      auto screen = delegate();
      if (renderer_ && renderer_->id() == rendererId && screen && !screen->isSwitching()) {
        screen->playbackDidFinish();
      }
      break;
    }
    case BARenderState::paused:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (auto screen = delegate()) screen->setListPlaying(false);
      break;
    case BARenderState::playing:
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      if (auto screen = delegate()) screen->setListPlaying(true);
      break;
    case BARenderState::loading:
      showHUD(*this);
      break;
    case BARenderState::fileError:
      if (auto screen = delegate()) screen->setListPlaying(false);
      stopPlayback(false);
      if (auto screen = delegate()) screen->setFullScreen(false);
      if (joined()) AnalyticsHelper::logEvent4PlayFailed(5, node_, currentPosition);
      showPlaybackError(*this, 404, renderer_, *node_);
      ui::ProgressHUD::hideAllHUDsForView(pageView, true);
      break;
  }
  updateStreamingTime();
}

bool MusicViewController::sendAgainAsLpcm() {
  const auto song = node_ ? std::dynamic_pointer_cast<LocalMusicItem>(node_->item) : nullptr;
  if (!song || !renderer_ || renderer_->isLocal()) return false;
  auto tried = std::pair(song->id(), renderer_->id());
  if (lpcmFor_ == tried) return false;
  // Every DLNA audio renderer must take LPCM: the song is decoded for it before anything is said.
  advancedLogger.info("{} refuses {} as {}: it goes again as LPCM", renderer_->name(), song->title(),
                      song->formatName());
  lpcmFor_ = std::move(tried);
  startPlayback(itemPlace(true));
  return true;
}

// MARK: Now playing

void MusicViewController::updateNowPlayingInfo() {
  if (!node_ || !renderer_) return;
  media::NowPlayingInfo info;
  info.title = node_->item->title();
  if (!imageView->isHidden()) info.artwork = imageView->image();
  // An unknown length is left out rather than given as 0, which would hold the position at 0.
  if (const double duration = node_->durationInSeconds(); duration > 0) info.playbackDuration = duration;
  // Another item's time on a shared renderer is not this song's.
  const double position = renderer_->position();
  info.elapsedPlaybackTime =
      ownitem::holds(renderer_.get(), ownItemId()) && std::isfinite(position) ? std::max(0.0, position) : 0.0;
  info.playbackRate = 1.0;
  media::NowPlayingInfoCenter::shared().setNowPlayingInfo(std::move(info));
  if (auto screen = delegate()) screen->setTitle(node_->item->title());
}

// MARK: Helpers

void MusicViewController::hideHud() {
  if (hud) hud->hide(true);
  hud = nullptr;
}
