#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BARenderDelegate.h"
#include "app/playback/PreviewPage.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"
#include "tests/model/FakeDevices.h"

// Fakes the playback pages' tests share: a renderer that records what a page asks of it and the
// playback screen as a page sees it. Main thread only.
namespace playbacktest {

// A renderer whose state the test sets, recording what the page asks of it.
class RecordingRenderer : public fakes::FakeRenderer {
 public:
  double position() const override { return currentPosition; }
  graphics::Size resolution() const override { return size; }
  BARenderState state() const override { return currentState; }
  std::string protocolInfo() const override { return "http-get:*:video/mp4:*"; }
  std::shared_ptr<BARenderDelegate> delegate() const override { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { delegate_ = delegate; }
  BAMediaItemPtr item() const override { return item_; }
  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) override {
    item_ = item;
    options.push_back(option);
    calls.push_back("setItem");
  }
  void play() override { calls.push_back("play"); }
  void stop() override {
    calls.push_back("stop");
    currentState = BARenderState::stopped;
  }
  void pause() override { calls.push_back("pause"); }
  void seek(double seconds, std::function<void()>) override { calls.push_back("seek " + std::to_string(int(seconds))); }
  // With `stopOnItsWay`, the Stop has not reached the device until the test runs `stopWaiters`.
  void whenStopped(std::function<void()> done) override {
    if (stopOnItsWay) {
      stopWaiters.push_back(std::move(done));
    } else {
      done();
    }
  }
  std::shared_ptr<ui::View> view(graphics::Rect frame) override {
    if (!picture) picture = ui::View::make(frame);
    return picture;
  }

  // Reports as the real renderers do: about its current item, under its id.
  void report(BARenderState state, int code = -1) {
    currentState = state;
    if (auto target = delegate())
      target->stateUpdated(id(), item_ ? std::optional(item_->id()) : std::nullopt, state, code);
  }

  double currentPosition = 0;
  graphics::Size size;
  BARenderState currentState = BARenderState::stopped;
  std::vector<std::string> calls;
  std::vector<PreviewOptionPtr> options;
  ui::ViewPtr picture;
  bool stopOnItsWay = false;
  std::vector<std::function<void()>> stopWaiters;

 private:
  std::weak_ptr<BARenderDelegate> delegate_;
  BAMediaItemPtr item_;
};

inline std::shared_ptr<RecordingRenderer> networkRenderer(const std::string& id) {
  auto made = fakes::device<RecordingRenderer>(id);
  made->displayName = "TV " + id;
  return made;
}

// A UPnP renderer over a record that names no control URLs: whatever it sends fails at once.
inline std::shared_ptr<UPnPRenderer> upnpRenderer(const std::string& uuid,
                                                  const std::map<std::string, std::string>& properties) {
  auto record = SSDPDevice::make({{"usn", "uuid:" + uuid + "::upnp:rootdevice"}});
  for (const auto& [key, value] : properties) record->properties.set(value, key);
  return std::make_shared<UPnPRenderer>(record);
}

// The playback screen as the page sees it.
class FakeScreen : public PreviewDelegate, public TranscodeSwitchHost {
 public:
  bool isControlBarHidden() const override { return controlBarHidden; }
  void setControlBarHidden(bool hidden) override { controlBarHidden = hidden; }
  bool isListPlaying() const override { return listPlaying; }
  void setListPlaying(bool on) override { listPlaying = on; }
  bool isFullScreen() const override { return fullScreen; }
  void setFullScreen(bool on) override {
    fullScreen = on;
    ++userFullScreenChanges;
  }
  void setFullScreenAtRest(bool on) override { fullScreen = on; }
  std::optional<std::string> title() const override { return shownTitle; }
  void setTitle(std::optional<std::string> text) override { shownTitle = std::move(text); }
  bool isSwitching() const override { return false; }
  void setSwitching(bool) override {}
  void updateProgress(std::optional<double> position, std::optional<double> duration) override {
    progress.push_back({position, duration});
  }
  void playbackDidFinish() override { ++finished; }
  void updateStatus(const std::string& text) override { status = text; }
  void streamingDidStart() override { startDate = dispatch::main().now(); }
  void streamingDidStop() override { startDate.reset(); }
  std::shared_ptr<ui::Label> currentTimeLabel() const override { return label; }
  std::shared_ptr<ui::Slider> progressSlider() const override { return slider; }
  std::optional<double> streamingStartDate() const override { return startDate; }
  bool isStatusViewHidden() const override { return false; }
  void showTranscodeSwitch(bool on) override { transcodeSwitch = on; }

  struct Progress {
    std::optional<double> position, duration;
  };
  bool controlBarHidden = true;
  bool listPlaying = false;
  bool fullScreen = false;
  // Changes through setFullScreen, which hide a tablet's column; the page's own at rest do not.
  int userFullScreenChanges = 0;
  std::optional<std::string> shownTitle;
  std::vector<Progress> progress;
  int finished = 0;
  std::string status;
  std::optional<double> startDate;
  std::optional<bool> transcodeSwitch;
  std::shared_ptr<ui::Label> label = std::make_shared<ui::Label>();
  std::shared_ptr<ui::Slider> slider = std::make_shared<ui::Slider>();
};

}  // namespace playbacktest
