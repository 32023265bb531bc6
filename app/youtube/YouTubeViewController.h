#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Views/VolumeView.h"
#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/youtube/YouTubeHelper.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/services/WebView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/ViewController.h"

enum class YouTubeViewControllerMode { unknown = 0, browsing = 1, streaming = 2 };

// The video site's mobile page inside the app, and the controls that send the video open on it
// to a renderer. In browsing mode the page plays its own videos; in streaming mode each video
// page that resolves goes to the chosen renderer, and the page's own video is held paused by a
// listener on its 'play' event and by a 1 s timer.
//
// Every page URL the web view reports is resolved with a new YouTubeHelper (the previous one is
// cancelled); once a renderer is chosen, a resolved page is handed to it at once. The renderer is
// never kept: every use looks up DataModel's current renderer id among DataModel's renderers, so a
// renderer that went away is simply not found. Menu rows are bound to renderer ids.
//
// Made with std::make_shared and the plain constructor; the home screen pushes it (phone) or
// presents it in a navigation controller of its own (tablet). Main thread only: web view
// callbacks, the resolver's result, renderer reports and the timers all arrive on the main queue,
// and delayed work holds the screen weakly.
class YouTubeViewController : public ui::ViewController,
                              public services::WebViewNavigationDelegate,
                              public YouTubeHelperDelegate,
                              public BARenderDelegate,
                              public VolumeViewDelegate {
 public:
  static constexpr double kStreamingTimerInterval = 1.0;
  static constexpr double kSeekDelay = 0.1;
  static constexpr double kPageTimeoutSeconds = 60.0;
  static constexpr double kControlBarHeight = 56;
  static constexpr double kProgressBarHeight = 40;

  YouTubeViewController() = default;
  ~YouTubeViewController() override;

  // The interface: the page's container over the control bar, the progress bar between them
  // while a renderer plays.
  const ui::ViewPtr contentView = ui::View::make();
  const ui::ViewPtr progressBar = ui::View::make();
  const ui::ButtonPtr volumeButton = ui::Button::make();
  const ui::LabelPtr currentPositionLabel = ui::Label::make();
  const ui::LabelPtr durationLabel = ui::Label::make();
  const std::shared_ptr<ui::Slider> progressSlider = std::make_shared<ui::Slider>();
  const ui::ViewPtr controlBar = ui::View::make();
  const ui::ButtonPtr stopButton = ui::Button::make();
  const ui::ButtonPtr playButton = ui::Button::make();
  const ui::ButtonPtr pauseButton = ui::Button::make();
  const ui::ButtonPtr streamButton = ui::Button::make();
  const ui::ViewPtr networkProblemView = ui::View::make();
  const ui::LabelPtr networkProblemTitleLabel = ui::Label::make();
  const ui::LabelPtr connectionCheckLabel = ui::Label::make();

  std::shared_ptr<services::WebView> webView;
  std::shared_ptr<VolumeView> volumeControl;
  std::optional<std::string> webViewUrl;
  std::shared_ptr<YouTubeHelper> helper;
  std::shared_ptr<YouTubeAsset> asset;
  std::optional<YouTubeHelperError> error;
  BARenderState rendererState = BARenderState::stopped;
  YouTubeViewControllerMode mode = YouTubeViewControllerMode::unknown;
  dispatch::WorkItemPtr seekTimer;
  std::optional<double> seekValue;
  std::shared_ptr<dispatch::RepeatingTimer> streamingTimer;

  // The scripts run in the page.
  static const char* const browsingModeScript;
  static const char* const streamingModeScript;
  // The page's first video element gets `functionName` ("play", "pause") called.
  static std::string videoControllerScript(const std::string& functionName);

  // Whether the page may navigate to `url`: only the site's own hosts and its sign-in provider's.
  static bool allowsNavigation(const std::string& url);

  // The renderer of DataModel's current renderer id; none when unset or not found.
  static BARenderControlPtr currentRenderer();

  // --- The page ---
  void enterBrowsingMode();
  void enterStreamingMode();
  void playPageVideo();
  void pausePageVideo();
  void streamingTimerFired();
  void startStreamingTimer();
  void resolveVideo();
  void backButtonDidTap();
  void closeButtonDidTap();
  void closeScreen();

  // --- Streaming ---
  void streamButtonDidTap();
  void playButtonDidTap();
  void pauseButtonDidTap();
  void stopButtonDidTap();
  void volumeButtonDidTap();
  void progressSliderValueChanged();
  void seekTimerDidFire();
  void showRendererMenu();
  void didSelectLocalRenderer();
  // A menu row of the renderer with this id.
  void didSelectRemoteRenderer(const std::string& rendererId);
  void didSelectConnectionCheck();
  void startStreaming();
  void streamToRenderer();
  void stopStreaming();
  void updateControls();

  // --- WebViewNavigationDelegate ---
  services::WebNavigationPolicy decidePolicy(services::WebView& view,
                                             const services::WebNavigationAction& action) override;
  void didFailNavigation(services::WebView& view, const services::WebError& failure) override;
  void webViewDidChangeUrl(const std::string& url);

  // --- YouTubeHelperDelegate ---
  void youTubeHelperDidLoad(YouTubeHelper& reporter, std::shared_ptr<YouTubeAsset> item,
                            std::optional<YouTubeHelperError> failure) override;

  // --- BARenderDelegate ---
  void positionChanged(double seconds) override;
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override;
  void durationAvailable(double seconds) override;

  // --- VolumeViewDelegate ---
  void volumeDidChange(int value) override;
  void muteDidChange(bool isMuted) override;

  std::string describe() const;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<YouTubeViewController> self() {
    return std::static_pointer_cast<YouTubeViewController>(shared_from_this());
  }
  void setupWebView();
  void buildControls();
  void runScript(const std::string& script);
  void copyCookies(const std::shared_ptr<YouTubeAsset>& item);

  std::optional<services::WebView::ObserverToken> urlObserver_;
};
