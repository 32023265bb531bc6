#pragma once

// The full-screen movie player lives in the media layer, not in platform/ui: the view toolkit
// depends only on dispatch, foundation and graphics and must not know the player engine, while
// this layer already builds on the toolkit (SystemVolumeView). The screen is where the two meet.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/ViewController.h"

namespace dispatch {
class RepeatingTimer;
}

namespace media {

class MediaPlayerController;

// A screen that plays one movie or song full screen: made with a content URL, it makes a
// MediaPlayerController for it (control style full screen, autoplay) and, once on screen, prepares
// it and shows its picture (fitted as the player's scaling mode says, aspect-fit unless changed),
// a Done button and the elapsed time, a position slider and the remaining time along the top, and
// a play/pause button at the bottom. Dragging the slider moves the elapsed time with it and seeks
// when the finger lifts. Done stops the player, which posts its playbackDidFinish notification
// with FinishReason::userExited, and dismisses the screen. A player whose control style is none
// shows the picture alone.
//
// Only http and https URLs are opened: for any other the screen makes no player, plays nothing
// and shows an empty picture with only the Done button.
//
// The engine has no frame callback: while on screen the controller looks at the player every
// `refreshInterval` on the main queue for a new picture, the position and the playing state.
// Main thread only, like every view controller.
class MoviePlayerViewController : public ui::ViewController {
 public:
  // Faster than any frame rate, so that no picture is shown late by more than a display refresh.
  static constexpr double refreshInterval = 1.0 / 60;
  static constexpr double topBarHeight = 44;
  static constexpr double bottomBarHeight = 64;
  static constexpr double controlSize = 44;

  explicit MoviePlayerViewController(std::string contentUrl);
  ~MoviePlayerViewController() override;
  static std::shared_ptr<MoviePlayerViewController> make(std::string contentUrl) {
    return std::make_shared<MoviePlayerViewController>(std::move(contentUrl));
  }

  const std::string& contentUrl() const { return contentUrl_; }
  // Null when the URL is not http or https.
  const std::shared_ptr<MediaPlayerController>& moviePlayer() const { return player_; }

  // The screen's views, made when its view loads.
  const ui::ImageViewPtr& pictureView() const { return picture_; }
  const ui::ViewPtr& topBar() const { return topBar_; }
  const ui::ViewPtr& bottomBar() const { return bottomBar_; }
  const ui::ButtonPtr& doneButton() const { return doneButton_; }
  const ui::ButtonPtr& playPauseButton() const { return playPauseButton_; }
  const ui::SliderPtr& positionSlider() const { return positionSlider_; }
  const ui::LabelPtr& elapsedTimeLabel() const { return elapsedLabel_; }
  const ui::LabelPtr& remainingTimeLabel() const { return remainingLabel_; }

  // Shows the player's latest picture, position and state now; the refresh timer calls it.
  void refresh();

  bool prefersStatusBarHidden() const override { return true; }

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void done();
  void togglePlayback();
  void showPlaying(bool playing);
  void showTimes(double elapsed);

  std::string contentUrl_;
  std::shared_ptr<MediaPlayerController> player_;
  foundation::NotificationCenter::ObserverToken stateObserver_;
  std::shared_ptr<dispatch::RepeatingTimer> timer_;
  uint64_t shownFrame_ = 0;  // the player's frame count when its picture was last taken
  bool scrubbing_ = false;
  bool prepared_ = false;  // prepareToPlay was called

  ui::ImageViewPtr picture_;
  ui::ViewPtr topBar_;
  ui::ViewPtr bottomBar_;
  ui::ButtonPtr doneButton_;
  ui::ButtonPtr playPauseButton_;
  ui::SliderPtr positionSlider_;
  ui::LabelPtr elapsedLabel_;
  ui::LabelPtr remainingLabel_;
};

using MoviePlayerViewControllerPtr = std::shared_ptr<MoviePlayerViewController>;

}  // namespace media
