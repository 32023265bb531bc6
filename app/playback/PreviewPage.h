#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/BARenderControl.h"
#include "app/model/BARenderState.h"
#include "app/model/DataModel.h"
#include "app/model/MediaNode.h"
#include "app/services/SettingTypes.h"
#include "app/services/Settings.h"
#include "app/streaming/SSDPDevice.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"

class PreviewDelegate;
using PreviewDelegatePtr = std::shared_ptr<PreviewDelegate>;

// One page of the playback screen: the video, photo or music page of one item of the screen's
// playlist. Pages are view controllers that also adopt this interface; the screen finds the visible
// one by casting its page view controller's first view controller to it.
//
// The screen makes a page, sets `node`, `pageIndex` and `destinationRender`, and activates it when
// it becomes visible. The page holds the delegate it was activated with weakly (the screen owns the
// page) until it is deactivated. Main thread only.
class PreviewPage {
 public:
  virtual ~PreviewPage() = default;

  // The item of the page; set once when the page is made, again when the screen reuses the page in
  // the background for another item.
  virtual MediaNodePtr node() const = 0;
  virtual void setNode(const MediaNodePtr& node) = 0;
  // The index of `node` in the screen's playlist.
  virtual int pageIndex() const = 0;
  virtual void setPageIndex(int pageIndex) = 0;
  // The renderer the page plays on now, if any.
  virtual BARenderControlPtr renderer() const = 0;
  // Whether the page says that its renderer does not answer (the volume pop-up is off meanwhile).
  virtual bool saysRendererSilent() const = 0;
  // A renderer the opener named: the page starts on it instead of the selected one.
  virtual SSDPDevicePtr destinationRender() const = 0;
  virtual void setDestinationRender(const SSDPDevicePtr& device) = 0;

  // The page becomes the visible one: it keeps `delegate` and starts showing or playing its item.
  virtual void activate(const PreviewDelegatePtr& delegate) = 0;
  // The page stops being the visible one: its delegate becomes `delegate` (null for none), and its
  // renderer is stopped when `stopRenderer` is true.
  virtual void deactivate(const PreviewDelegatePtr& delegate, bool stopRenderer) = 0;
  // List play was switched on: play, or resume.
  virtual void playOrPause() = 0;
  // List play was switched off.
  virtual void pause() = 0;
  // The user touched the position slider.
  virtual void seekBegan() = 0;
  // The user let go of the slider at `position` seconds; a negative position means the seek was
  // abandoned.
  virtual void seekEnded(double position) = 0;
  // Applies `settings`, or the current settings of `SettingsManager` when absent (a value carries a
  // one-off choice of the user). The screen ignores the result.
  virtual bool applySettings(const std::optional<Settings>& settings) = 0;
  // Stops and starts again on the renderer that `DataModel` now names as selected.
  virtual void restart() = 0;
};

using PreviewPagePtr = std::shared_ptr<PreviewPage>;

// How a page reports to the playback screen that shows it; the screen is the only adopter. Pages
// call it on the main thread, and only while they hold it (between activation and deactivation).
class PreviewDelegate {
 public:
  virtual ~PreviewDelegate() = default;

  // Setting hides or shows the control bar.
  virtual bool isControlBarHidden() const = 0;
  virtual void setControlBarHidden(bool hidden) = 0;
  // Setting refreshes the play button's picture. On: the end of an item leads to the next one.
  virtual bool isListPlaying() const = 0;
  virtual void setListPlaying(bool listPlaying) = 0;
  // Setting applies full screen, animated.
  virtual bool isFullScreen() const = 0;
  virtual void setFullScreen(bool fullScreen) = 0;
  // The same, for the page's own hiding of the bars while the pointer rests and their showing
  // when it moves: the user did neither, so a column the user brought over the page stays.
  virtual void setFullScreenAtRest(bool fullScreen) { setFullScreen(fullScreen); }
  // The screen's title in the navigation bar.
  virtual std::optional<std::string> title() const = 0;
  virtual void setTitle(std::optional<std::string> title) = 0;
  // Stored for the pages while they switch items; the screen does nothing with it.
  virtual bool isSwitching() const = 0;
  virtual void setSwitching(bool switching) = 0;
  // Position and duration in seconds, each absent when unknown.
  virtual void updateProgress(std::optional<double> position, std::optional<double> duration) = 0;
  // The item of the visible page ended.
  virtual void playbackDidFinish() = 0;
  // A status text; empty clears it.
  virtual void updateStatus(const std::string& status) = 0;
  // Streaming to a remote renderer began; called only while no start is recorded.
  virtual void streamingDidStart() = 0;
  // It ended; called only while a start is recorded.
  virtual void streamingDidStop() = 0;

  // --- What the pages also read and write of the screen ---
  // The running position of the control bar: text from `formatPlaybackTime`, value in seconds.
  virtual std::shared_ptr<ui::Label> currentTimeLabel() const = 0;
  virtual std::shared_ptr<ui::Slider> progressSlider() const = 0;
  // When the current streaming began, in seconds of the main queue's (monotonic) clock.
  virtual std::optional<double> streamingStartDate() const = 0;

  // Whether the renderer `DataModel` names as selected is a remote one that is not stopped. After
  // every state report of their renderer the pages compare this with `streamingStartDate` and call
  // `streamingDidStart` or `streamingDidStop` when the two disagree.
  static bool isStreamingToRenderer() {
    auto& model = DataModel::shared();
    if (!model.curRendererId) return false;
    for (const auto& renderer : model.renderers()) {
      if (renderer && renderer->id() == *model.curRendererId) {
        return !renderer->isLocal() && renderer->state() != BARenderState::stopped;
      }
    }
    return false;
  }

  // The comparison above: starts or stops the screen's streaming time when it disagrees.
  void followStreamingTime() {
    const bool streaming = isStreamingToRenderer();
    if (!streamingStartDate() && streaming) {
      streamingDidStart();
    } else if (streamingStartDate() && !streaming) {
      streamingDidStop();
    }
  }
};

// What the video page needs of its screen beyond PreviewDelegate: the transcode switch that the
// status line offers while a video of this computer is prepared for a network renderer. The
// playback screen adopts it; a delegate without it simply shows no switch.
class TranscodeSwitchHost {
 public:
  virtual ~TranscodeSwitchHost() = default;
  virtual bool isStatusViewHidden() const = 0;
  // Sets the switch (on: the video is converted) and shows the view that holds it.
  virtual void showTranscodeSwitch(bool on) = 0;
  // The switch shows: it hangs under the status line and goes with it.
  virtual bool isTranscodeSwitchShown() const { return false; }
};
