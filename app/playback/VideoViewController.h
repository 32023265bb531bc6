#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderDelegate.h"
#include "app/model/MediaNode.h"
#include "app/model/PreviewOption.h"
#include "app/playback/ImageZoomingView.h"
#include "app/playback/PlaybackPage.h"
#include "app/playback/PlaybackRestoreViewController.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Button.h"
#include "platform/ui/PointerMovement.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/RotationGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

// The page of the playback screen for a video: the preview image with a large play button, and
// playback of the item on the page's renderer (a UPnP renderer, a cast receiver, or one of this
// computer's players, made while they play). It reports state, position and duration to the
// screen, shows the local player's picture fitted and turned inside the page, prepares videos of
// this computer first (conversion with a progress ring, the logo on the TV meanwhile; a pause then
// holds the start until play), and remembers how far the last video got so that its next play
// offers to resume.
//
// A page plays only while it is the active one (`activate` to `deactivate`). Reports of its
// renderer count only when they are about its own item; a preparation counts only while it is the
// latest one of an active page. Stopping clears the renderer's delegate first, so a stop the page
// asked for is never reported back to it.
//
// Main thread only: renderer reports, preparation progress and completion, and the page's delayed
// steps all arrive on the main queue.
class VideoViewController : public PlaybackPage,
                            public ImageZoomingDelegate,
                            public PlaybackRestoreViewControllerDelegate {
 public:
  // How `prepareAndPlay` treats conversion: forced off, forced on, or as the settings say.
  enum class TranscodeMode { off = 0, on = 1, settings = 2 };
  // The kind of local player a page makes when it has no renderer.
  enum class LocalPlayer { basic, advanced };
  using LocalPlayerMaker = std::function<BARenderControlPtr(LocalPlayer kind)>;

  static constexpr double playButtonSize = 140;
  static constexpr double fadeSeconds = 0.2;
  static constexpr double autoStartSeconds = 0.5;
  static constexpr double autoHideSeconds = 3.0;
  // Conversions of videos longer than this show the logo on a UPnP TV meanwhile.
  static constexpr double logoMinimumDuration = 10;
  // A renderer this close to the stored resume point (seconds) at its first position stands there.
  static constexpr double restoredNearby = 2;

  static std::shared_ptr<VideoViewController> make() { return std::make_shared<VideoViewController>(); }
  // Tests: what makes the local players (null: the real ones).
  static void setLocalPlayerMaker(LocalPlayerMaker maker);

  // --- PreviewPage ---
  void activate(const PreviewDelegatePtr& delegate) override;
  // The renderer is always stopped, whatever `stopRenderer` says.
  void deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) override;
  void playOrPause() override;
  void pause() override;
  void seekBegan() override;
  void seekEnded(double position) override;
  bool applySettings(const std::optional<Settings>& settings) override;

  // --- BARenderDelegate (from the page's renderer, on the main queue) ---
  void positionChanged(double seconds) override;
  void stateUpdated(const std::string& rendererId, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override;
  void durationAvailable(double seconds) override;

  // --- ImageZoomingDelegate ---
  void imagePreviewChanged(const PreviewOptionPtr& option) override;
  void rotationBegan() override;
  void rotationEnded() override;

  // --- PlaybackRestoreViewControllerDelegate ---
  void playbackRestoreDidChooseResume() override;
  void playbackRestoreDidChooseStartOver() override;

  // --- Actions ---
  void playButtonDidTap();
  // One tap on the page (not on the play button) switches full screen.
  void viewDidTap();
  // The mouse moved over the window with no button pressed (while the page is active). Over the
  // playback screen of a video on this computer's player it shows the controls as a tap does, and
  // while the video plays they hide again autoHideSeconds after the last move.
  void pointerMoved(const ui::View& window, graphics::Point location);
  void viewDidRotate(ui::RotationGestureRecognizer& recognizer);

  // --- Operations ---
  void showPreviewImage();
  void resetControls() override;
  // -1: from the start.
  void startPlayback(double startPosition);
  void prepareAndPlay(TranscodeMode mode, double startPosition);
  // Returns where the page's video stood (its position while it played, else -1).
  double stopPlayback();
  void playbackFailed(int code);
  void startFromBeginning();
  void playWithResumeCheck();
  void resumePlayback();
  void restorePositionAndSave(double position);
  // The local player's picture, fitted into the page and turned as the preview image is.
  void installRenderView();
  void layoutRenderView();
  void rotateRenderView(bool animated, double angle);

  // --- The page's views and state ---
  const std::shared_ptr<ImageZoomingView> imageView = ImageZoomingView::make();
  const std::shared_ptr<ui::Button> playButton = ui::Button::make();
  ui::ViewPtr renderView;
  ui::ProgressHUDPtr hud;
  dispatch::WorkItemPtr autoHide;
  // Started by `restart` on a chosen renderer: the item's end (or failure) ends list play.
  bool isPlayOne = false;
  bool isSeeking = false;
  bool isSeekPause = false;  // paused for the slider
  double lastRotation = 0;
  bool isRotating = false;
  graphics::Size videoSize;
  // Main-queue clock seconds of the first conversion report and of the end of that preparation.
  std::optional<double> convertStartTime;
  std::optional<double> convertStoptTime;
  bool isShow = false;
  // An interruption may be retried once with conversion on: until the renderer names a position of
  // the item sent as it is.
  bool isFirstTry = false;
  bool shouldRestorePlayback = false;
  bool playbackRestored = false;

 protected:
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void willAnimateRotation(ui::InterfaceOrientation orientation, double duration) override;
  void didRotate(ui::InterfaceOrientation fromOrientation) override;
  // Setting a node when one was set shows the preview image again.
  void nodeReplaced() override;
  double stopForRestart() override;
  void startAfterRestart(double position) override;

 private:
  std::shared_ptr<VideoViewController> self() {
    return std::static_pointer_cast<VideoViewController>(shared_from_this());
  }
  std::shared_ptr<BARenderDelegate> asRenderDelegate() { return {self(), static_cast<BARenderDelegate*>(this)}; }
  bool isLocalAsset() const;
  bool rendererIsLocal() const { return renderer_ && renderer_->isLocal(); }
  void cancelAutoHide();
  void scheduleAutoHide();
  void applyRotationRule();
  void keepScreenOnAsSet();
  void fadePlayButton(double alpha, bool hideAtEnd);
  void showTranscodeSwitch(const PreviewOption& option);
  void handlePrepareProgress(ProgressType kind, double fraction, const PreviewOptionPtr& option);
  void handlePrepareCompletion(bool success, const PreviewOptionPtr& option);
  // The renderer's resolution, turned when the picture takes a portrait preview's shape.
  graphics::Size pictureResolution() const;

  std::shared_ptr<ui::TapGestureRecognizer> tap_;
  std::shared_ptr<ui::RotationGestureRecognizer> rotation_;
  // The pointer's moves reach the page while it is active.
  ui::PointerMovement::Token pointerWatch_;
  // Counts preparations; progress and completion of an older one, or of an inactive page, are
  // dropped.
  uint64_t prepareGeneration_ = 0;
  // Set when the picture is installed: width and height of the reported resolution swap.
  bool pictureTurned_ = false;
};
