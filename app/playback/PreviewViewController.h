#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Views/VolumeView.h"
#include "app/model/BAItemType.h"
#include "app/model/MediaNode.h"
#include "app/playback/PreviewPage.h"
#include "app/playback/RendererDelegate.h"
#include "app/services/SettingTypes.h"
#include "app/services/Settings.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class DropdownMenu;

// The playback screen: one page per item of `playlist` in a horizontally paging page view, the
// visible page playing its item on the chosen renderer. Under the navigation bar a status line
// and a transcode switch; above the toolbar (settings, previous, play/pause, next, play-to) a
// control bar with the position slider and the volume button.
//
// The opener fills `playlist`, `startIndex` and the flags before the view loads. The first page
// is made when the view loads and activated when the view comes on screen; paging deactivates the
// old page without stopping its renderer, leaving the screen stops it. "List play" moves on to
// the next item when one ends; the play button shows whether it is on, not the renderer's state.
//
// The play-to sheet and `selectRenderer` record the choice in `DataModel::curRendererId` by
// renderer id and make the visible page restart there. The screen adds up the seconds during which
// a remote renderer plays (`SettingsManager::interstitialAdWatch`).
//
// Main thread only; notifications are delivered on the main queue, delayed steps hold the screen
// weakly.
class PreviewViewController : public ui::ViewController,
                              public PreviewDelegate,
                              public TranscodeSwitchHost,
                              public VolumeViewDelegate,
                              public RendererDelegate,
                              public ui::PageViewControllerDataSource,
                              public ui::PageViewControllerDelegate {
 public:
  static constexpr const char* sceneIdentifier = "PreviewViewController";
  static constexpr double interPageSpacing = 10.0;
  static constexpr double controlBarHeight = 44;
  static constexpr double fullScreenSeconds = 0.35;
  static constexpr double deviceNoticeSeconds = 2.0;
  static constexpr double reviewPromptDelaySeconds = 1.0;
  // Openers collapse the split view's list column this long after showing the screen, over
  // `collapseSeconds`; full screen collapses it `fullScreenCollapseDelaySeconds` after the change,
  // a rotation `rotationCollapseDelaySeconds` after it.
  static constexpr double collapseDelaySeconds = 0.1;
  static constexpr double collapseSeconds = 0.3;
  static constexpr double fullScreenCollapseDelaySeconds = 0.2;
  static constexpr double rotationCollapseDelaySeconds = 0.5;
  // Streams counted before the first and the second rate prompt.
  static constexpr int64_t firstReviewStreams = 10;
  static constexpr int64_t secondReviewStreams = 30;

  // Makes the page for an item of this kind: the video, music or photo page; null while that page
  // is not part of the build (logged).
  using PageMaker = std::function<ui::ViewControllerPtr(BAItemType type)>;
  static ui::ViewControllerPtr makePageForType(BAItemType type);

  static std::shared_ptr<PreviewViewController> make() { return std::make_shared<PreviewViewController>(); }
  PreviewViewController();
  ~PreviewViewController() override;

  // --- What the openers give ---
  // Opens the media of a list screen (table or grid): only audio, video and image nodes are kept
  // (and left in `nodes`); `tapped` null opens the whole list with list play on. On a tablet the
  // screen becomes the split view's detail (an older preview there is torn down first) and the
  // list column collapses; on a phone it is presented full screen. Returns the screen, or null for
  // an empty list.
  static std::shared_ptr<PreviewViewController> openFromList(ui::ViewController& opener,
                                                             std::vector<MediaNodePtr>& nodes,
                                                             const MediaNodePtr& tapped, bool senderIsOpener);
  // Opens files the user picked: presented full screen from `opener`, with a back button also on
  // tablets. Null for an empty list.
  static std::shared_ptr<PreviewViewController> openPicked(ui::ViewController& opener,
                                                           const std::vector<MediaNodePtr>& nodes);
  // Plays one demo node on the renderer of `device`: pushed onto the opener's navigation
  // controller on a tablet, presented full screen on a phone.
  static std::shared_ptr<PreviewViewController> openDemo(ui::ViewController& opener, const MediaNodePtr& node,
                                                         const SSDPDevicePtr& device);

  std::vector<MediaNodePtr> playlist;
  bool showPlaylist = false;
  int startIndex = 0;
  bool showSetting = true;
  // Set while the settings screen covers this one: covering and uncovering then neither stop nor
  // restart playback.
  bool isKeepRender = false;
  bool isBack = false;
  SSDPDevicePtr destinationRender;
  // Replaced by tests before the view loads.
  PageMaker pageMaker = &PreviewViewController::makePageForType;

  // --- Views (made with the screen, placed when the view loads) ---
  ui::PageViewControllerPtr pageViewController;
  const ui::ViewPtr progressView = ui::View::make();
  const std::shared_ptr<ui::Label> currentTimeLabel_ = ui::Label::make();
  const std::shared_ptr<ui::Slider> progressSlider_ = std::make_shared<ui::Slider>(graphics::Rect{});
  const std::shared_ptr<ui::Label> durationLabel = ui::Label::make();
  const std::shared_ptr<ui::Button> volumnButton = ui::Button::make();
  ui::BarButtonItemPtr playOrPauseButton;
  ui::BarButtonItemPtr previousButton;
  ui::BarButtonItemPtr nextButton;
  ui::BarButtonItemPtr settingsButton;
  ui::BarButtonItemPtr playToButton;
  const std::shared_ptr<ui::Label> statusLabel = ui::Label::make();
  const ui::ViewPtr statusView = ui::View::make();
  const std::shared_ptr<ui::Label> transcodeLabel = ui::Label::make();
  const std::shared_ptr<ui::Switch> transcodeSwitch = std::make_shared<ui::Switch>();
  const ui::ViewPtr transcodeView = ui::View::make();
  std::shared_ptr<VolumeView> volumeView;
  std::shared_ptr<DropdownMenu> playlistMenu;
  static constexpr double volumeFollowSeconds = 2.0;

  // The visible page (the one being brought in while a page move runs), or null.
  PreviewPagePtr currentPage() const;
  // The visible page's index, `startIndex` without one.
  int currentIndex() const;

  // Prepares a shown screen to be replaced by a new one.
  void tearDown();

  // --- PreviewDelegate ---
  bool isControlBarHidden() const override { return controlBarHidden_; }
  void setControlBarHidden(bool hidden) override;
  bool isListPlaying() const override { return listPlaying_; }
  void setListPlaying(bool listPlaying) override;
  bool isFullScreen() const override { return fullScreen_; }
  // Stores the value and applies it, animated.
  void setFullScreen(bool fullScreen) override;
  void setFullScreenAtRest(bool fullScreen) override;
  std::optional<std::string> title() const override { return ui::ViewController::title(); }
  void setTitle(std::optional<std::string> title) override { ui::ViewController::setTitle(std::move(title)); }
  bool isSwitching() const override { return switching_; }
  void setSwitching(bool switching) override { switching_ = switching; }
  void updateProgress(std::optional<double> position, std::optional<double> duration) override;
  void playbackDidFinish() override;
  void updateStatus(const std::string& status) override;
  void streamingDidStart() override;
  void streamingDidStop() override;
  std::shared_ptr<ui::Label> currentTimeLabel() const override { return currentTimeLabel_; }
  std::shared_ptr<ui::Slider> progressSlider() const override { return progressSlider_; }
  std::optional<double> streamingStartDate() const override { return streamingStartDate_; }

  // --- TranscodeSwitchHost ---
  bool isStatusViewHidden() const override;
  void showTranscodeSwitch(bool on) override;
  bool isTranscodeSwitchShown() const override;

  // --- VolumeViewDelegate ---
  void volumeDidChange(int value) override;
  void muteDidChange(bool isMuted) override;

  // --- RendererDelegate: the play-to choice ---
  // Records the choice (absent: this computer; an id that has left the registry keeps the old
  // choice), ends a cast session unless the choice is a cast receiver, and restarts the page.
  void selectRenderer(const std::optional<std::string>& rendererId) override;

  // --- Device notices ---
  void deviceWasAdded(const foundation::Notification& notification);
  void deviceWasRemoved(const foundation::Notification& notification);
  void applySettingsToPage();

  // --- Controls ---
  void sliderDidTouchDown();
  void sliderValueChanged();
  // A drag of the slider ends where it is let go, on the bar or off it (a desktop's seek bar seeks
  // wherever the button goes up); one that ends where it began (a click on the thumb) seeks
  // nothing.
  void sliderDidTouchUp();
  void sliderDidTouchCancel();
  void togglePlaylistMenu();
  void showSettings();
  // While it is up the sheet follows devices that come and go (a new one below the others); a
  // change waits while the pointer rests over the sheet, so that no row moves under it.
  void showPlayToSheet(const ui::BarButtonItemPtr& sender, bool animated = true);
  void transcodeSwitchChanged();

  void toggleVolumeView();
  void previousButtonDidTap();
  void goBack();
  void remoteControlReceived(const ui::RemoteControlEvent& event);
  void updatePlayButton();
  void updatePrevNextButtons();
  // Hides the bars and controls (true) or shows them; does not change `isFullScreen`. Hiding them
  // hides the split view's column too, unless `keepColumn`; showing them leaves the column as it is.
  void setFullScreen(bool fullScreen, bool animated, bool keepColumn = false);
  void applyFullScreen();

  // --- List play ---
  void togglePlay();
  void playNextInList();
  // Moves to the page of `index` and activates it.
  void showPage(int index);
  // What follows the end of an audio item.
  void next(PlayMode mode);
  // The screen is left while a network renderer plays the song of `page`: the list goes on there
  // (`RendererListPlay`).
  void listPlayGoesOnWithoutThePage(const PreviewPage& page);

  // A new page for the item at `index` (null when that kind of page is not part of the build).
  ui::ViewControllerPtr makePage(int index);

  // Whether the renderer chosen in `DataModel` is a remote one that is not stopped.
  static bool isStreamingToRenderer() { return PreviewDelegate::isStreamingToRenderer(); }

  // --- Rotation, status bar ---
  ui::InterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;
  ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
    return ui::InterfaceOrientation::portrait;
  }
  bool prefersStatusBarHidden() const override { return fullScreen_; }
  ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override { return ui::StatusBarAnimation::slide; }

  // --- Pages ---
  ui::ViewControllerPtr pageViewControllerBefore(ui::PageViewController& pages,
                                                 const ui::ViewControllerPtr& page) override;
  ui::ViewControllerPtr pageViewControllerAfter(ui::PageViewController& pages,
                                                const ui::ViewControllerPtr& page) override;
  void pageViewControllerDidFinishAnimating(ui::PageViewController& pages, bool finished,
                                            const std::vector<ui::ViewControllerPtr>& previous,
                                            bool completed) override;

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotate(ui::InterfaceOrientation orientation, double duration) override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;

 private:
  std::shared_ptr<PreviewViewController> self() {
    return std::static_pointer_cast<PreviewViewController>(shared_from_this());
  }
  static PreviewPagePtr asPage(const ui::ViewControllerPtr& controller);
  bool isAudioAt(int index) const;
  void buildToolbar();
  void buildControlBar();
  void buildStatusLines();
  void hideVolumeView();
  // The pop-up shows the renderer's volume and mute as the renderer knows them.
  void showRendererVolume(BARenderControl& renderer);
  // Asks a network renderer for its volume again and shows the answer, then again every
  // `volumeFollowSeconds` while the pop-up shows for that renderer (one question at a time): a
  // volume set by another controller shows. While the page says the renderer does not answer,
  // the pop-up is off and the renderer is not asked; the log says so when that starts and ends.
  void followRendererVolume(const BARenderControlPtr& renderer);
  // Whether the visible page says that its renderer does not answer.
  bool pageSaysRendererSilent() const;
  // The pop-up was last set off for a renderer that does not answer.
  bool volumeWaitsForAnswers_ = false;
  void hideAndDropPlaylistMenu();
  void showDeviceNotice(const std::string& key, const std::string& name);
  void collapseSplitView(double delay, bool checkMode);
  void observeNotifications();
  void stopObserving();
  void endCastSession();
  // True in the background, where it keeps the app running with a background task.
  bool isRunningInBackground();
  // Counts the prompt, saves, and asks for the rating prompt.
  static void requestReviewLater();

  // The page the screen shows: the page view controller lists a page that `showPage` brings in
  // only once its move has settled, but the new page plays (and is the current one) at once.
  ui::ViewControllerPtr visiblePage_;
  // The pages' bottom edge; on a tablet it follows the visible page (fitPagesToTheBars).
  ui::LayoutConstraintPtr pagesBottom_;
  void fitPagesToTheBars();
  bool controlBarHidden_ = true;
  bool fullScreen_ = false;
  bool listPlaying_ = false;
  bool switching_ = false;
  // The slider's value when the user pressed it.
  double seekFrom_ = 0;
  std::optional<double> streamingStartDate_;
  foundation::Application::BackgroundTaskId backgroundTask_ = foundation::Application::invalidBackgroundTask;
  std::optional<ui::Application::ReceiverToken> remoteControlToken_;
  std::vector<foundation::NotificationCenter::ObserverToken> observers_;
  // The play-to sheet while it may be up, the button it hangs from, and the wait for the pointer
  // to leave it before it shows a change of the devices.
  std::weak_ptr<ui::ViewController> playToSheet_;
  ui::BarButtonItemPtr playToSender_;
  ui::PointerMovement::Token playToWait_;
  void playToSheetFollowsDevices();
};

using PreviewViewControllerPtr = std::shared_ptr<PreviewViewController>;
