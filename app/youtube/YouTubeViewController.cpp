/*
 * Shows the site's mobile page in a web view and sends its current video to a chosen renderer. A
 * change of address starts a YouTubeHelper, whose result lands in `asset` or `error`; with a
 * renderer chosen, startStreaming() then hands the asset over through streamToRenderer(). While
 * browsing, the page plays its own video; while streaming, injected scripts and a timer keep it
 * paused. Renderer reports set `rendererState`, which updateControls() turns into buttons and
 * which the play and pause taps read. Leaving a stream means stopStreaming() first, then
 * enterBrowsingMode().
 */
#include "app/youtube/YouTubeViewController.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/Views/AccentColor.h"
#include "app/Views/ViewHelpers.h"
#include "app/devices/ConnectionViewController.h"
#include "app/model/DataModel.h"
#include "app/model/OwnItem.h"
#include "app/model/Util.h"
#include "app/playback/PageRenderer.h"
#include "app/playback/PreviewViewController.h"
#include "app/services/AdvancedLogger.h"
#include "app/settings/SettingsViewController.h"
#include "app/streaming/CastRenderer.h"
#include "app/youtube/YouTubeSite.h"
#include "platform/cast/Context.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Url.h"
#include "platform/graphics/NamedColor.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UiApplication.h"

namespace {

constexpr graphics::Color kBlack{0, 0, 0, 1};
constexpr graphics::Color kWhite{1, 1, 1, 1};
constexpr double kButtonSide = 44;
constexpr double kTimeLabelWidth = 64;

// A cast receiver keeps playing what it was given until its session ends; any other target ends it.
void endCastUnlessCasting(const BARenderControlPtr& renderer) {
  // A null renderer fails the cast as well, so having no target also ends the session.
  if (!std::dynamic_pointer_cast<CastRenderer>(renderer)) cast::Context::shared().sessionManager().endSession(true);
}

// Accepts a text only if all of it is one number: "213.5" gives 213.5, while "213s" stops at the
// "s" and gives nothing. Missing, empty and out-of-range texts give nothing too, so callers need
// no separate check.
std::optional<double> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const auto* end = text->data() + text->size();
  auto [at, failure] = std::from_chars(text->data(), end, value);
  if (failure != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

// Undoes streamingModeScript: it takes the play listener off the page's first video, and starts
// nothing itself. The listener can only be removed through the same function object, which is why
// that script keeps it in `window.callBack4Video`. On a page where the streaming script never ran,
// the name is undefined and nothing happens.
const char* const YouTubeViewController::browsingModeScript =
    "function restartVideo() {var videoElements = document.getElementsByTagName('video');var videoElement = "
    "null;if(videoElements[0]) {videoElement = videoElements[0]; }if(videoElement !== null && "
    "window.callBack4Video != undefined) {videoElement.removeEventListener('play',window.callBack4Video);}}; "
    "restartVideo();";

// Makes the page's first video pause itself whenever it starts to play. If the page has no video
// element yet, it looks again every 200 ms until one is there. A video that is already playing
// fires no new play event, so this script alone does not silence it; streamingTimerFired() does.
const char* const YouTubeViewController::streamingModeScript =
    "window.callBack4Video = function() {var videoElements = document.getElementsByTagName('video');var "
    "videoElement = null;if(videoElements[0]) {videoElement = videoElements[0]; }if(videoElement !== "
    "null){videoElement['pause']();}};function pauseVideo() {var videoElements = "
    "document.getElementsByTagName('video');var videoElement = null;if(videoElements[0]) {videoElement = "
    "videoElements[0]; }if(videoElement !== null) "
    "{videoElement.addEventListener('play',window.callBack4Video);}else{setTimeout(pauseVideo, 200);}}; "
    "pauseVideo();";

// Builds a self-contained script that calls one method, without arguments, on the page's first
// video: "pause" ends it with functionVideo('pause'), which runs videoElement['pause'](). A page
// without a video is left alone. Doubled braces are fmt's escape for literal ones; the single pair
// inside the quotes takes the name, so new script text must double its braces.
std::string YouTubeViewController::videoControllerScript(const std::string& functionName) {
  // The name is one of the screen's own words; quotes would end the literal, so none pass.
  std::string safe;
  for (char c : functionName) {
    // The cast matters: isalnum is undefined for a negative value, which a plain char holding a
    // non-ASCII byte can be.
    if (std::isalnum(static_cast<unsigned char>(c))) safe += c;
  }
  return fmt::format(
      "(function() {{var myVideoController = {{}};"
      "myVideoController.getVideoElement = function() {{var videoElements = document.getElementsByTagName('video');"
      "return videoElements[0] ? videoElements[0] : null;}};"
      "myVideoController.getSubArguments = function(args, indexFrom) {{var subArguments = [];"
      "for (var i = indexFrom; i < args.length; i++) {{subArguments.push(args[i]);}} return subArguments;}};"
      "myVideoController.callVideoFunction = function(functionName) {{var videoElement = "
      "myVideoController.getVideoElement();if (videoElement === null) {{return;}}"
      "var subArguments = myVideoController.getSubArguments(arguments, 1);"
      "if (subArguments.length > 0) {{videoElement[functionName](subArguments);}} else "
      "{{videoElement[functionName]();}}}};"
      "myVideoController.setVideoProperty = function(propertyName, propertyValue) {{var videoElement = "
      "myVideoController.getVideoElement();if (videoElement !== null) {{videoElement[propertyName] = "
      "propertyValue;}}}};"
      "myVideoController.functionVideo = function(functionName) {{"
      "myVideoController.callVideoFunction(functionName);}};"
      "myVideoController.functionVideo('{}');}})();",
      safe);
}

// Decides by host alone: the site's domain, and the sign-in provider's so that the user can log in
// inside the page. An address that does not parse or has no host, such as "about:blank", is
// refused.
bool YouTubeViewController::allowsNavigation(const std::string& url) {
  auto parsed = foundation::Url::parse(url);
  if (!parsed) return false;
  const std::string host(parsed->host());
  if (host.empty()) return false;
  return youtubesite::hostInDomain(host, youtubesite::domain()) ||
         youtubesite::hostInDomain(host, youtubesite::signInDomain());
}

BARenderControlPtr YouTubeViewController::currentRenderer() {
  return selectedRenderer();
}

// The timers and the observer hold the screen weakly, so they do not keep it alive and this can
// run while they are still pending. Ending them here spares wake-ups that would find no screen.
YouTubeViewController::~YouTubeViewController() {
  if (streamingTimer) streamingTimer->invalidate();
  if (seekTimer) seekTimer->cancel();
  if (webView && urlObserver_) webView->removeObserver(*urlObserver_);
  advancedLogger.info("{} deinit", describe());
}

std::string YouTubeViewController::describe() const {
  return fmt::format("<YouTubeViewController: {}>", fmt::ptr(this));
}

// --- View ---

void YouTubeViewController::loadView() {
  auto root = ui::View::make({{0, 0}, ui::Screen::main().bounds().size});
  root->setBackgroundColor(kBlack);
  setView(root);
}

// The order matters: buildControls() puts `contentView` in place, setupWebView() adds the page to
// it, and enterBrowsingMode() comes last because it sets up the finished buttons and runs a script
// in the page.
void YouTubeViewController::viewDidLoad() {
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, false);
  buildControls();
  setupWebView();

  contentView->addSubview(networkProblemView);
  networkProblemView->setHidden(true);
  networkProblemTitleLabel->setText(localizedString("Network_Problem"));
  connectionCheckLabel->setText(localizedString("check_network_problem"));

  progressSlider->setMinimumValue(0);
  // With a range of 0 to 0 the slider has nowhere to go until positionChanged() or
  // durationAvailable() brings a real length.
  progressSlider->setMaximumValue(0);
  progressSlider->setValue(0);
  std::weak_ptr<YouTubeViewController> weak = self();
  // The handlers capture the screen weakly because the controls that store them belong to it; a
  // strong capture would be a cycle that keeps the screen alive for good.
  progressSlider->addTarget(this, ui::ControlEvent::valueChanged, [weak] {
    if (auto screen = weak.lock()) screen->progressSliderValueChanged();
  });

  auto item = navigationItem();
  if (auto back = graphics::Image::named("Adv_Nav_Back")) {
    item->setLeftBarButtonItem(ui::BarButtonItem::withImage(*back, ui::BarButtonItemStyle::plain, [weak](auto&) {
      if (auto screen = weak.lock()) screen->backButtonDidTap();
    }));
  }
  if (auto close = graphics::Image::named("close")) {
    item->setRightBarButtonItem(ui::BarButtonItem::withImage(*close, ui::BarButtonItemStyle::plain, [weak](auto&) {
      if (auto screen = weak.lock()) screen->closeButtonDidTap();
    }));
  }
  enterBrowsingMode();
}

void YouTubeViewController::viewWillAppear(bool) {
  // Restarts the timer that viewDidDisappear() ended. On the first appearance setupWebView() has
  // already started it, and the second call changes nothing.
  if (webView) startStreamingTimer();
}

void YouTubeViewController::viewDidAppear(bool) {
  if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, false);
}

void YouTubeViewController::viewDidDisappear(bool) {
  if (streamingTimer) streamingTimer->invalidate();
  streamingTimer.reset();
}

void YouTubeViewController::viewDidLayoutSubviews() {
  const auto bounds = view()->bounds();
  const double width = bounds.size.width;
  // The lower bounds of 0 here and below keep positions and widths from going negative while the
  // view is smaller than its bars.
  const double barTop = std::max(0.0, bounds.size.height - kControlBarHeight);
  controlBar->setFrame({{0, barTop}, {width, kControlBarHeight}});
  // The page is a native surface over the window: nothing drawn over it would show, so the
  // page gives the progress bar its room instead of lying under it.
  const double progressTop = std::max(0.0, barTop - kProgressBarHeight);
  progressBar->setFrame({{0, progressTop}, {width, kProgressBarHeight}});
  // The page's height depends on whether the progress bar is hidden, so whoever hides or shows the
  // bar must ask for a new layout, as enterBrowsingMode() and updateControls() do.
  contentView->setFrame({{0, 0}, {width, progressBar->isHidden() ? barTop : progressTop}});
  const auto content = contentView->bounds();
  if (webView) webView->setFrame(content);
  networkProblemView->setFrame(content);
  networkProblemTitleLabel->setFrame({{20, content.size.height / 2 - 50}, {std::max(0.0, width - 40), 30}});
  connectionCheckLabel->setFrame({{20, content.size.height / 2 - 10}, {std::max(0.0, width - 40), 60}});

  currentPositionLabel->setFrame({{8, 5}, {kTimeLabelWidth, 30}});
  durationLabel->setFrame({{std::max(0.0, width - 8 - kTimeLabelWidth), 5}, {kTimeLabelWidth, 30}});
  // The slider takes what the two time labels leave, with gaps of 8. At a width of 390 the left
  // label covers 8 to 72, the slider 80 to 310 and the right label 318 to 382.
  progressSlider->setFrame({{16 + kTimeLabelWidth, 5}, {std::max(0.0, width - 2 * (16 + kTimeLabelWidth)), 30}});

  const double y = (kControlBarHeight - kButtonSide) / 2;
  const double middle = width / 2;
  // Stop, play and stream stand around the middle with gaps of 12. At a width of 390 the middle is
  // 195, so they begin at 117, 173 and 229, each 44 wide. Pause shares play's frame, since only
  // one of the two shows at a time.
  stopButton->setFrame({{middle - kButtonSide * 1.5 - 12, y}, {kButtonSide, kButtonSide}});
  playButton->setFrame({{middle - kButtonSide / 2, y}, {kButtonSide, kButtonSide}});
  pauseButton->setFrame(playButton->frame());
  streamButton->setFrame({{middle + kButtonSide / 2 + 12, y}, {kButtonSide, kButtonSide}});
  volumeButton->setFrame({{std::max(0.0, width - kButtonSide - 12), y}, {kButtonSide, kButtonSide}});
}

void YouTubeViewController::buildControls() {
  auto root = view();
  root->addSubview(contentView);
  root->addSubview(progressBar);
  root->addSubview(controlBar);
  contentView->setBackgroundColor(kWhite);
  contentView->setClipsToBounds(true);
  // The control pictures are drawn for the app's light bars.
  const auto barColor = graphics::namedColor("Background").value_or(kWhite);
  progressBar->setBackgroundColor(barColor);
  controlBar->setBackgroundColor(barColor);

  for (const auto& label : {currentPositionLabel, durationLabel}) {
    label->setText(formatPlaybackTime(0));
    label->setFont(graphics::Font::system(13));
    label->setTextColor(graphics::namedColor("Label").value_or(kBlack));
    label->setTextAlignment(ui::TextAlignment::center);
    progressBar->addSubview(label);
  }
  progressSlider->setMinimumTrackTintColor(kAccentColor);
  progressBar->addSubview(progressSlider);

  networkProblemView->setBackgroundColor(graphics::namedColor("Background").value_or(kWhite));
  networkProblemTitleLabel->setFont(graphics::Font::boldSystem(18));
  networkProblemTitleLabel->setTextAlignment(ui::TextAlignment::center);
  connectionCheckLabel->setFont(graphics::Font::system(14));
  connectionCheckLabel->setNumberOfLines(0);
  connectionCheckLabel->setTextAlignment(ui::TextAlignment::center);
  for (const auto& label : {networkProblemTitleLabel, connectionCheckLabel}) {
    label->setTextColor(graphics::namedColor("Label").value_or(kBlack));
    networkProblemView->addSubview(label);
  }

  std::weak_ptr<YouTubeViewController> weak = self();
  // Ties a button to a method of the screen and adds it to the bar. The inner handler copies the
  // weak pointer and the method pointer, because it outlives this function. An image that cannot
  // be found leaves the button without a picture but still working.
  const auto bind = [&](const ui::ButtonPtr& button, const char* image, void (YouTubeViewController::*action)()) {
    if (auto picture = graphics::Image::named(image)) button->setImage(*picture, ui::ControlState::normal);
    button->addTarget(this, ui::ControlEvent::touchUpInside, [weak, action] {
      if (auto screen = weak.lock()) ((*screen).*action)();
    });
    controlBar->addSubview(button);
  };
  bind(playButton, "TabBar_Play", &YouTubeViewController::playButtonDidTap);
  bind(pauseButton, "TabBar_Pause", &YouTubeViewController::pauseButtonDidTap);
  bind(streamButton, "TabBar_PlayTo", &YouTubeViewController::streamButtonDidTap);
  bind(volumeButton, "TableView_Volume_Normal", &YouTubeViewController::volumeButtonDidTap);
  if (auto disabled = graphics::Image::named("TableView_Volume_Disable")) {
    volumeButton->setImage(*disabled, ui::ControlState::disabled);
  }
  // No picture of a stop sign ships with the app: a square drawn as the button's face.
  bind(stopButton, "", &YouTubeViewController::stopButtonDidTap);
  // Centred in the 44-point button: (44 - 18) / 2 = 13 on each side.
  auto square = ui::View::make({{13, 13}, {18, 18}});
  square->setBackgroundColor(graphics::namedColor("Label").value_or(kBlack));
  square->setCornerRadius(2);
  // Lets taps on the square through to the button beneath it.
  square->setUserInteractionEnabled(false);
  stopButton->addSubview(square);
}

void YouTubeViewController::setupWebView() {
  webView = services::WebView::make();
  contentView->addSubview(webView);
  webView->load({youtubesite::mobileUrl(), kPageTimeoutSeconds});
  webView->setNavigationDelegate(std::static_pointer_cast<services::WebViewNavigationDelegate>(self()));
  std::weak_ptr<YouTubeViewController> weak = self();
  // The returned token must be kept: the destructor needs it to remove the observer.
  urlObserver_ = webView->addUrlObserver([weak](const std::string& url) {
    if (auto screen = weak.lock()) screen->webViewDidChangeUrl(url);
  });
  startStreamingTimer();
}

// The timer only matters while the page shows: it runs from the view's appearance to its
// disappearance, so that a page kept after it closed (the tablet form keeps its navigation
// controller until the site opens again) does not wake the app every second.
void YouTubeViewController::startStreamingTimer() {
  // Both setupWebView() and viewWillAppear() call this; keeping a timer that is still valid makes
  // sure only one runs.
  if (streamingTimer && streamingTimer->isValid()) return;
  std::weak_ptr<YouTubeViewController> weak = self();
  streamingTimer =
      dispatch::RepeatingTimer::scheduled(kStreamingTimerInterval, true, [weak](dispatch::RepeatingTimer&) {
        if (auto screen = weak.lock()) screen->streamingTimerFired();
      });
}

void YouTubeViewController::runScript(const std::string& script) {
  if (webView) webView->evaluateJavaScript(script);
}

// --- Modes ---

void YouTubeViewController::enterBrowsingMode() {
  advancedLogger.info("{} enter browsing mode", describe());
  // Resets the screen and the page but does not touch the renderer, so a caller that leaves a
  // stream calls stopStreaming() first. Play is enabled whatever `rendererState` says, because
  // here it starts either the page's video or a new stream.
  mode = YouTubeViewControllerMode::browsing;
  if (webView) webView->setHidden(false);
  stopButton->setEnabled(false);
  playButton->setHidden(false);
  playButton->setEnabled(true);
  pauseButton->setHidden(true);
  progressBar->setHidden(true);
  if (volumeControl) volumeControl->hide();
  runScript(browsingModeScript);
  ui::Application::shared().setIdleTimerDisabled(false);
  // Hiding the progress bar frees its strip, which the page gets back only with a new layout.
  if (isViewLoaded()) view()->setNeedsLayout();
}

// Silences the page and keeps the display awake. The progress bar is not shown here; it appears
// when the renderer's first report that it is loading, playing or paused reaches updateControls().
void YouTubeViewController::enterStreamingMode() {
  advancedLogger.info("{} enter streaming mode", describe());
  mode = YouTubeViewControllerMode::streaming;
  // The stop button ends a stream; nothing else would bring it back from browsing mode.
  stopButton->setEnabled(true);
  runScript(streamingModeScript);
  ui::Application::shared().setIdleTimerDisabled(true);
}

void YouTubeViewController::playPageVideo() {
  runScript(videoControllerScript("play"));
}

void YouTubeViewController::pausePageVideo() {
  runScript(videoControllerScript("pause"));
}

void YouTubeViewController::streamingTimerFired() {
  // Pausing again on every tick covers what the play listener misses: a video that was already
  // playing, or a new video element the page has put in since the listener was attached.
  if (mode == YouTubeViewControllerMode::streaming) pausePageVideo();
}

// --- The page ---

services::WebNavigationPolicy YouTubeViewController::decidePolicy(services::WebView&,
                                                                  const services::WebNavigationAction& action) {
  return allowsNavigation(action.url) ? services::WebNavigationPolicy::allow : services::WebNavigationPolicy::cancel;
}

void YouTubeViewController::didFailNavigation(services::WebView&, const services::WebError& failure) {
  // Only a time-out while browsing replaces the page with the network notice; other failures leave
  // the page as it is. During a stream the renderer's video does not come through the page, so the
  // page's failure is not shown.
  if (failure.code != services::WebError::Code::timedOut || mode != YouTubeViewControllerMode::browsing) return;
  if (webView) webView->setHidden(true);
  networkProblemView->setHidden(false);
  contentView->bringSubviewToFront(networkProblemView.get());
}

void YouTubeViewController::webViewDidChangeUrl(const std::string& url) {
  if (url.empty()) return;
  advancedLogger.info("{} web view did change url. url: {}", describe(), url);
  resolveVideo();
}

// Starts over for the page's current address. The old result is cleared first, so that the
// previous video cannot be streamed under the new address while the helper works. An address that
// does not parse changes nothing.
void YouTubeViewController::resolveVideo() {
  if (!webView) return;
  auto url = foundation::Url::parse(webView->url());
  if (!url) return;
  webViewUrl = url->absoluteString();
  asset.reset();
  error.reset();
  if (helper && !helper->cancelled()) helper->cancel();
  // The new helper is stored before it starts, because youTubeHelperDidLoad() accepts a report
  // only from the helper held here, even one that comes straight out of start().
  helper = YouTubeHelper::make(*url, std::static_pointer_cast<YouTubeHelperDelegate>(self()));
  helper->start();
}

void YouTubeViewController::youTubeHelperDidLoad(YouTubeHelper& reporter, std::shared_ptr<YouTubeAsset> item,
                                                 std::optional<YouTubeHelperError> failure) {
  // Drops a late report from a helper that resolveVideo() has since replaced; it would otherwise
  // put the earlier video in place of the current one.
  if (!helper || helper.get() != &reporter) return;
  asset = std::move(item);
  error = std::move(failure);
  // With a renderer chosen, opening another video streams it without a further tap. Without one,
  // the result waits until the user picks a renderer.
  if (currentRenderer()) startStreaming();
}

// Goes back one step at a time: from a stream to browsing, then through the page's history, and
// only when that is used up out of the screen.
void YouTubeViewController::backButtonDidTap() {
  switch (mode) {
    case YouTubeViewControllerMode::browsing:
      if (webView && webView->canGoBack()) {
        webView->goBack();
      } else {
        closeScreen();
      }
      break;
    case YouTubeViewControllerMode::streaming:
      stopStreaming();
      enterBrowsingMode();
      break;
    case YouTubeViewControllerMode::unknown:
      break;
  }
}

void YouTubeViewController::closeButtonDidTap() {
  advancedLogger.info("{} did tap close button, return home", describe());
  closeScreen();
}

void YouTubeViewController::closeScreen() {
  // Leaving the navigation controller may release the last other reference to this screen; `keep`
  // holds it until the function returns.
  auto keep = self();
  stopStreaming();
  auto navigation = navigationController();
  if (!navigation) return;
  // On the tablet the site has its own navigation controller, which is dismissed whole; elsewhere
  // the screen is one entry on a shared stack and is popped.
  if (isPad()) {
    navigation->dismiss(true);
  } else {
    navigation->pop(true);
  }
}

// --- The renderer menu ---

void YouTubeViewController::streamButtonDidTap() {
  advancedLogger.info("{} did tap stream button", describe());
  showRendererMenu();
}

void YouTubeViewController::showRendererMenu() {
  std::weak_ptr<YouTubeViewController> weak = self();
  if (volumeControl) volumeControl->hide();
  const auto label = graphics::namedColor("Label").value_or(kBlack);
  auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::actionSheet);
  sheet->setTintColor(label);
  const auto& chosen = DataModel::shared().curRendererId;
  const auto phoneName = foundation::DeviceInfo::deviceName();

  auto phone = ui::AlertAction::make(phoneName, ui::AlertActionStyle::defaultStyle, [weak](const ui::AlertActionPtr&) {
    if (auto screen = weak.lock()) screen->didSelectLocalRenderer();
  });
  // The phone has no renderer id of its own: its device name stands in `curRendererId`, as
  // didSelectLocalRenderer() stores it. Before any choice, no row is accented.
  phone->setTitleTextColor(chosen && *chosen == phoneName ? kAccentColor : label);
  sheet->addAction(phone);

  const auto renderers = DataModel::shared().renderers();
  for (const auto& renderer : renderers) {
    if (!renderer) continue;
    // The row keeps the id, not the renderer. The device may leave the list while the menu is
    // open, so didSelectRemoteRenderer() looks it up again.
    auto row = ui::AlertAction::make(renderer->name(), ui::AlertActionStyle::defaultStyle,
                                     [weak, id = renderer->id()](const ui::AlertActionPtr&) {
                                       if (auto screen = weak.lock()) screen->didSelectRemoteRenderer(id);
                                     });
    row->setTitleTextColor(chosen && *chosen == renderer->id() ? kAccentColor : label);
    sheet->addAction(row);
  }
  if (renderers.empty()) {
    auto check = ui::AlertAction::make(localizedString("check_connection"), ui::AlertActionStyle::defaultStyle,
                                       [weak](const ui::AlertActionPtr&) {
                                         if (auto screen = weak.lock()) screen->didSelectConnectionCheck();
                                       });
    check->setTitleTextColor(label);
    sheet->addAction(check);
  }
  auto cancel = ui::AlertAction::make(localizedString("Cancel"), ui::AlertActionStyle::cancel);
  cancel->setTitleTextColor(label);
  sheet->addAction(cancel);
  if (isPad()) {
    // On the tablet the sheet opens as a popover and needs a place to point at.
    sheet->popoverAnchor().sourceView = streamButton;
    sheet->popoverAnchor().sourceRect = streamButton->bounds();
  }

  presentClosingSettings(*this, sheet);
}

void YouTubeViewController::didSelectLocalRenderer() {
  advancedLogger.info("{} did select local renderer", describe());
  endCastUnlessCasting(currentRenderer());
  if (mode == YouTubeViewControllerMode::streaming) {
    // Must come before `curRendererId` changes, since stopStreaming() acts on the renderer that is
    // current at that moment.
    stopStreaming();
    enterBrowsingMode();
  }
  DataModel::shared().curRendererId = foundation::DeviceInfo::deviceName();
  // Runs after enterBrowsingMode() has removed the play listener; before that, the listener would
  // pause the video again at once.
  playPageVideo();
}

void YouTubeViewController::didSelectRemoteRenderer(const std::string& rendererId) {
  auto& model = DataModel::shared();
  BARenderControlPtr match;
  for (const auto& renderer : model.renderers()) {
    if (renderer && renderer->id() == rendererId) {
      match = renderer;
      break;
    }
  }
  advancedLogger.info("{} did select remote renderer {}", describe(), match ? match->name() : rendererId);
  if (!model.curRendererId || *model.curRendererId != rendererId) {
    // The old renderer is stopped while it is still the chosen one. Picking the same renderer
    // again skips this, as streamToRenderer() stops it before giving it the item.
    if (auto old = currentRenderer()) old->stop();
  }
  // A renderer that has left the list since the menu opened is not stored as the choice.
  if (!match) return;
  model.curRendererId = rendererId;
  // If the helper is still working, `asset` and `error` are both empty and no stream starts yet;
  // youTubeHelperDidLoad() starts it when the result comes.
  if (helper) startStreaming();
}

void YouTubeViewController::didSelectConnectionCheck() {
  advancedLogger.info("{} did select connection check", describe());
  if (auto navigation = navigationController()) {
    ConnectionViewController::present(*navigation, &PreviewViewController::openDemo);
  } else {
    ConnectionViewController::present(*this, &PreviewViewController::openDemo);
  }
}

// --- Streaming ---

void YouTubeViewController::startStreaming() {
  // Has three outcomes: a renderer and an asset start the stream, error 3 or 4 of the helper's own
  // domain shows an alert, and anything else, such as a video still being resolved, passes without
  // a message.
  auto renderer = currentRenderer();
  endCastUnlessCasting(renderer);
  if (renderer && asset) return streamToRenderer();
  // Only the resolution's own verdicts on the video; a failed transfer whose transport error kind
  // happens to have the same number says nothing about it.
  if (!error || error->domain != YouTubeHelperError::kDomain || (error->code != 3 && error->code != 4)) return;
  auto message = localizedString("IDS_BMA_Error_PlayYouTube");
  // The translated text marks the place of the device name with "%@". It is searched for rather
  // than used as a format, so a translation without the mark is shown unchanged.
  if (auto at = message.find("%@"); at != std::string::npos) {
    message.replace(at, 2, foundation::DeviceInfo::deviceName());
  }
  auto alert = ui::AlertController::make(localizedString("Info"), message, ui::AlertControllerStyle::alert);
  alert->addAction(ui::AlertAction::make(localizedString("OK"), ui::AlertActionStyle::defaultStyle));
  present(alert, true);
}

void YouTubeViewController::streamToRenderer() {
  auto renderer = currentRenderer();
  if (!renderer || !asset) return;
  if (webView) copyCookies(asset);
  // The script runs only on entering the mode. A second run on the same page would put a new
  // function in `window.callBack4Video`, and the first listener could no longer be removed.
  if (mode != YouTubeViewControllerMode::streaming) enterStreamingMode();
  // The delegate is set before the stop and the new item, so that the reports they cause come to
  // this screen.
  renderer->setDelegate(std::static_pointer_cast<BARenderDelegate>(self()));
  renderer->stop();
  renderer->setItem(asset, std::make_shared<PreviewOption>());
}

void YouTubeViewController::copyCookies(const std::shared_ptr<YouTubeAsset>& item) {
  // Relies on the caller having checked that `webView` exists.
  auto store = webView->cookieStore();
  if (!store) return;
  const auto domain = youtubesite::cookieDomain();
  // The relay reads the cookies when the renderer's request arrives; the stream does not wait.
  std::weak_ptr<YouTubeAsset> weakItem = item;
  // The item is held weakly: if the user has moved on to another video before the cookies arrive,
  // they are dropped with the old item.
  store->getAllCookies([weakItem, domain](std::vector<services::HttpCookie> cookies) {
    auto target = weakItem.lock();
    if (!target) return;
    YouTubeAsset::Cookies values;
    for (const auto& cookie : cookies) {
      if (youtubesite::hostInDomain(cookie.domain, domain)) values[cookie.name] = cookie.value;
    }
    target->setCookie(std::move(values));
  });
}

void YouTubeViewController::stopStreaming() {
  auto renderer = currentRenderer();
  if (!renderer) return;
  renderer->stop();
  // Reads the state right away instead of waiting for stateUpdated(), so a tap that follows
  // directly acts on the renderer's present state.
  rendererState = renderer->state();
}

// --- Controls ---

void YouTubeViewController::playButtonDidTap() {
  advancedLogger.info("{} did tap play button", describe());
  auto renderer = currentRenderer();
  if (!renderer) return playPageVideo();
  // A stopped renderer needs the item handed over again, a paused one only resumes. In the other
  // states a tap does nothing.
  if (rendererState == BARenderState::stopped) {
    startStreaming();
  } else if (rendererState == BARenderState::paused) {
    renderer->play();
  }
}

void YouTubeViewController::pauseButtonDidTap() {
  advancedLogger.info("{} did tap pause button", describe());
  auto renderer = currentRenderer();
  if (!renderer) return pausePageVideo();
  if (rendererState == BARenderState::playing) renderer->pause();
}

void YouTubeViewController::stopButtonDidTap() {
  advancedLogger.info("{} did tap stop button", describe());
  stopStreaming();
  enterBrowsingMode();
}

void YouTubeViewController::volumeButtonDidTap() {
  advancedLogger.info("{} did tap volume button", describe());
  // The control is made on the first tap and kept. Later taps switch between hiding it and showing
  // it, and each showing reads volume and mute from the renderer again, since they may have
  // changed meanwhile.
  if (!volumeControl) {
    volumeControl = VolumeView::create(view(), volumeButton);
    volumeControl->delegate = std::static_pointer_cast<VolumeViewDelegate>(self());
  }
  if (!volumeControl->isHidden()) return volumeControl->hide();
  auto renderer = currentRenderer();
  if (!renderer) return;
  volumeControl->show(renderer->isLocal());
  // Keeps an odd report within the control's scale: 130 shows as 100, and -1 as 0.
  const int volume = std::clamp(renderer->volume(), 0, 100);
  volumeControl->setValue(volume);
  volumeControl->valueText->setText(std::to_string(volume));
  volumeControl->mute = renderer->mute();
  volumeControl->muteButton->setSelected(volumeControl->mute);
}

void YouTubeViewController::volumeDidChange(int value) {
  if (auto renderer = currentRenderer()) renderer->setVolume(value);
}

void YouTubeViewController::muteDidChange(bool isMuted) {
  if (auto renderer = currentRenderer()) renderer->setMute(isMuted);
}

void YouTubeViewController::progressSliderValueChanged() {
  seekValue = progressSlider->value();
  // Each move of the slider restarts the delay, so a drag sends one seek and not dozens: 10, 40
  // and 65 in quick succession end in a single seek to 65.
  if (seekTimer) seekTimer->cancel();
  std::weak_ptr<YouTubeViewController> weak = self();
  seekTimer = dispatch::main().after(kSeekDelay, [weak] {
    if (auto screen = weak.lock()) screen->seekTimerDidFire();
  });
}

void YouTubeViewController::seekTimerDidFire() {
  auto renderer = currentRenderer();
  if (!renderer) return;
  if (!seekValue) return;
  renderer->seek(*seekValue, [] {});
  seekTimer.reset();
  seekValue.reset();
  // Locks the slider until updateControls() next runs with the renderer playing or paused, so that
  // a second drag does not overtake the seek under way.
  progressSlider->setEnabled(false);
}

// Sets the buttons from `rendererState` alone. Its callers run it only in streaming mode;
// otherwise a late report would bring the progress bar back over a browsing screen. In every state
// exactly one of play and pause is visible.
void YouTubeViewController::updateControls() {
  const auto showProgress = [this](bool shown) {
    progressBar->setHidden(!shown);
    if (shown) view()->bringSubviewToFront(progressBar.get());
    view()->setNeedsLayout();
  };
  switch (rendererState) {
    case BARenderState::playing:
      playButton->setHidden(true);
      playButton->setEnabled(false);
      pauseButton->setHidden(false);
      pauseButton->setEnabled(true);
      showProgress(true);
      progressSlider->setEnabled(true);
      break;
    case BARenderState::paused:
      playButton->setHidden(false);
      playButton->setEnabled(true);
      pauseButton->setHidden(true);
      pauseButton->setEnabled(false);
      showProgress(true);
      progressSlider->setEnabled(true);
      break;
    case BARenderState::loading:
      playButton->setHidden(false);
      playButton->setEnabled(false);
      pauseButton->setHidden(true);
      pauseButton->setEnabled(true);
      // The slider's enabled state is left as it was, so a seek that makes the renderer load again
      // stays locked.
      showProgress(true);
      break;
    case BARenderState::stopped:
      playButton->setHidden(false);
      // The mode is still streaming here. Stop or back leads to browsing mode, which enables play
      // again.
      playButton->setEnabled(false);
      pauseButton->setHidden(true);
      pauseButton->setEnabled(true);
      showProgress(false);
      progressSlider->setValue(0);
      break;
    case BARenderState::interrupted:
    case BARenderState::fileError:
      playButton->setHidden(false);
      playButton->setEnabled(false);
      pauseButton->setHidden(true);
      pauseButton->setEnabled(true);
      // The slider keeps its value here, unlike after a stop, so the last position is still there
      // if the renderer answers again.
      showProgress(false);
      break;
  }
}

// --- Renderer reports ---

void YouTubeViewController::positionChanged(double seconds) {
  // A renderer taken elsewhere, or given another item, names another media's time.
  if (!ownitem::holds(currentRenderer().get(), asset ? std::optional(asset->id()) : std::nullopt)) return;
  advancedLogger.info("{} current position updated {}", describe(), seconds);
  // The asset's own duration, when it is a readable number, sets both the slider's end and the
  // label. Otherwise the end set by durationAvailable() stays. The range is set before the value
  // because it starts out as 0 to 0.
  if (auto duration = asset ? number(asset->duration()) : std::nullopt) {
    progressSlider->setMaximumValue(*duration);
    durationLabel->setText(formatPlaybackTime(*duration));
  }
  progressSlider->setValue(seconds);
  currentPositionLabel->setText(formatPlaybackTime(seconds));
  if (mode == YouTubeViewControllerMode::streaming) updateControls();
}

void YouTubeViewController::durationAvailable(double seconds) {
  advancedLogger.info("{} duration updated {}", describe(), seconds);
  // A live stream reports an unbounded length, which no slider can show.
  if (seconds != 0 && std::isfinite(seconds)) progressSlider->setMaximumValue(seconds);
  if (mode == YouTubeViewControllerMode::streaming) updateControls();
}

void YouTubeViewController::stateUpdated(const std::string&, const std::optional<std::string>& itemId,
                                         BARenderState state, int code) {
  // Compares the reported item with the one this screen holds. A report judged foreign changes
  // neither the state nor the buttons.
  const auto word = ownitem::read(asset ? std::optional(asset->id()) : std::nullopt, itemId, state, code);
  if (word == ownitem::Word::foreign) return;
  advancedLogger.info("{} state updated {}", describe(), renderStateName(state));
  // A renderer that plays something else now, or was stopped from outside, stopped the video: it
  // neither ended nor failed. One that does not answer shows as interrupted until it does.
  rendererState = word == ownitem::Word::letGo ? BARenderState::stopped : state;
  if (mode == YouTubeViewControllerMode::streaming) updateControls();
}
