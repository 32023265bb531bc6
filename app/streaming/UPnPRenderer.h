#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/AsyncTimer.h"
#include "app/model/BARenderControl.h"
#include "app/streaming/RecordDevice.h"
#include "app/streaming/RendererReporter.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Url.h"

// A UPnP/DLNA media renderer on the network: plays an item by handing the device a URL (of this
// computer's HTTP server for local items) with SetAVTransportURI and Play, then asks it every
// second for its transport state and position while the item plays. Posts "RendererPlaying" and
// "RendererStoppped" (object: the renderer) on the default centre, on the thread of the change.
//
// Main thread only: every operation is called there, the device record delivers each answer on
// the main queue and the poll timer fires there. The device's actions go out one at a time in the
// order they were asked for. Always made with std::make_shared: answers hold the renderer weakly.
//
// Every `setItem` (and a `stop`) starts a new generation: answers to actions of an earlier one are
// dropped, so a slow answer for the previous item never starts or ends the current one.
//
// The device is asked what it plays, not only how: another controller may give it other media, or
// it may restart and hold none. GetPositionInfo's TrackURI while it plays, and GetMediaInfo's
// CurrentURI when it stops, tell whether that is still the URL this renderer sent. When it is not,
// the renderer lets the device go: it stops asking, reads stopped, reports interrupted with
// kRenderCodeOtherMedia or kRenderCodeMediaGone (not stopped: the item did not end), and sends the
// device nothing more until it is given an item again. A device that stops while it still names
// the URL has ended the item only near the item's end; before that it was stopped from outside
// (its remote, another controller), which lets it go with kRenderCodeStoppedElsewhere.
//
// An item given a start position is sought there after Play, and the device is asked at once where
// it plays: many devices ignore a seek while they are still TRANSITIONING (or answer 701), or for a
// moment after they say PLAYING before their pipeline runs, and would play the start first. While
// it is not yet playing the device is asked again every kStartCheckInterval. When it plays short of
// the start position it is paused (the start's hold: no more of the start is heard, and the hold is
// no pause of the user's) and sought again at once, until it stands at the start position; then it
// plays on. Seeks and questions are bounded; a refused seek ends them.
//
// A device that stops answering while it plays or pauses the item reads interrupted, reported with
// kRenderCodeNotAnswering, once it has been silent for kSilenceBeforeNotAnswering. The polls go on:
// when it answers again its state is reported as usual. Time counts as played only while the
// device answers.
class UPnPRenderer : public RecordDevice<BARenderControl>, public std::enable_shared_from_this<UPnPRenderer> {
 public:
  // How often SetAVTransportURI is sent again after the device answered 705 (transition not
  // available) before the item counts as interrupted.
  static constexpr int kMaxTransitionRetries = 3;
  // Polls that fail in a row while the item is loading before it counts as interrupted: a device
  // that went away must not leave the item loading for ever.
  static constexpr int kMaxFailedPollsWhileLoading = 6;
  static constexpr int kStoppedPollsBeforeStopped = 6;
  static constexpr double kPollInterval = 1.0;
  // A start position counts as taken when the first running position reported while playing is
  // no more than this before it. Many devices ignore the seek that follows Play (or answer 701)
  // while they are still TRANSITIONING, or while they say PLAYING before their pipeline runs, and
  // start from 0:00; a seek that was taken may land a little early (at a key frame).
  static constexpr double kStartPositionTolerance = 5.0;
  // How often a device that has not yet been seen playing at the start position is asked again,
  // how many times in all (a few seconds of a slow start; then the poll watches the start), and
  // how many seeks an item's start gets at most, the first one included: a device held paused
  // loses seeks until it has buffered (gmediarender on a busy machine: up to five, 0.1 s apart),
  // and one that answers every seek but never plays there is left to play where it is.
  static constexpr double kStartCheckInterval = 0.1;
  static constexpr int kStartChecks = 50;
  // Held paused, a device that buffers slowly (a busy machine) may drop many seeks before it takes
  // one; nothing of the start is heard meanwhile.
  static constexpr int kStartSeeks = 40;
  // Position answers in a row that name another track before the device counts as playing
  // something else: a device may still name the track it played before for a moment after it
  // was given ours.
  static constexpr int kOtherTrackAnswers = 2;
  // A stop this close to the item's end (seconds) is its end, whatever media the device names
  // after it: some devices (gmediarender) forget the URL once a track has played out.
  static constexpr double kEndTolerance = 5.0;
  // Seconds without an answer to the poll, as the item plays or is paused, before the device
  // counts as not answering.
  static constexpr double kSilenceBeforeNotAnswering = 10.0;

  explicit UPnPRenderer(SSDPDevicePtr device);
  ~UPnPRenderer() override;

  // BADevice. This computer's address toward the renderer (the host of the URLs it is given); the
  // first usable interface's address when the record has none.
  std::optional<std::string> localAddress() const override;

  // BARenderControl.
  bool isLocal() const override { return false; }
  double position() const override { return position_; }
  // Stores a changed position and reports it to the delegate on a later turn of the main queue.
  void setPosition(double seconds);
  graphics::Size resolution() const override { return {}; }
  BARenderState state() const override { return state_; }
  // Stores a changed state, posts the notification that goes with it at once and reports it to the
  // delegate (code -1) on a later turn of the main queue.
  void setState(BARenderState state);
  std::string protocolInfo() const override;
  std::shared_ptr<BARenderDelegate> delegate() const override { return reporter_.delegate(); }
  void setDelegate(const std::shared_ptr<BARenderDelegate>& delegate) override { reporter_.setDelegate(delegate); }
  BAMediaItemPtr item() const override { return item_; }

  void setItem(const BAMediaItemPtr& item, const PreviewOptionPtr& option) override;
  // A successful answer to Play or Pause sets the known state (playing, paused) at once; the
  // poll confirms it. A failed Play interrupts; a failed Pause leaves the state to the poll.
  // Answers for an item that was replaced or stopped meanwhile are dropped.
  void play() override;
  void stop() override;
  void pause() override;
  // The completion is never called; the polls bring the new position. The user's seek replaces the
  // start position of the item: that one is no longer sent again. Play, Pause and Seek are not
  // sent while the device plays what another controller gave it.
  void seek(double seconds, std::function<void()> completion) override;
  // The TV shows the picture: an empty, clear container (see videoContainer).
  std::shared_ptr<ui::View> view(graphics::Rect frame) override;
  void setVolume(int volume) override;
  int volume() override { return volume_; }
  // GetVolume and GetMute. A volume read within one step of what the user set here is taken as
  // that value (some devices keep coarser steps, PeerQuirks); a read asked before a later
  // SetVolume or SetMute is dropped.
  void refreshVolume(std::function<void()> done) override;
  int maxVolume() override { return maxVolume_ > 0 ? maxVolume_ : 100; }
  void setMute(bool mute) override;
  bool mute() override { return mute_.value_or(false); }

  const PreviewOptionPtr& option() const { return option_; }
  int stopRetryTimes() const { return stopRetryTimes_; }
  bool isPolling() const { return timer_.isRunning(); }
  // The device plays what another controller gave it, or nothing after a restart: nothing is sent
  // to it until the next `setItem`.
  bool isLetGo() const { return letGo_; }
  // The device has not answered the poll for kSilenceBeforeNotAnswering as it played or paused.
  bool isNotAnswering() const { return notAnswering_; }

  // "http://<this computer's address toward the device>:<local HTTP server port>/".
  foundation::Url localBaseUrl() const;

  // The steps of starting an item, in the order setItem takes them.
  void getProtocolInfo();
  void prepare(const BAMediaItemPtr& item, const PreviewOptionPtr& option);
  void setUrl(const std::string& url, const std::string& meta);
  void setAVTransportURI(const std::string& url, const std::string& meta);

  void stopTimer();
  // One poll: GetTransportInfo, and GetPositionInfo while a video or song plays. Skipped while the
  // previous poll is still unanswered, so a slow device never has more than one in its queue.
  void onTimer();

  // The time text Seek sends for a position: "hh:mm:ss", each part cut toward zero; absent for a
  // position that is negative, not finite or beyond a whole number of hours.
  static std::optional<std::string> seekTarget(double seconds);

 private:
  using Answer = SSDPDevice::ActionAnswer;
  using Arguments = SSDPDevice::ActionArguments;

  // Sends an action; `handle` runs on the main queue with the answer only while the renderer lives
  // and, when `generation` is given, while it is still the current one.
  void send(const std::string& service, const std::string& action, Arguments arguments,
            std::function<void(UPnPRenderer&, const Answer&)> handle = nullptr,
            std::optional<uint64_t> generation = std::nullopt);
  void sendStop();
  void sendPlayAfterTransportURI(uint64_t generation);
  void transportURIAnswered(const Answer& answer, const std::string& url, const std::string& meta);
  void playAnswered(const Answer& answer);
  // Seek with "REL_TIME", once more with "ABS_TIME" after a fault; `answered` gets the last
  // answer, whatever it said, while the generation is current.
  void seekTo(double seconds, std::function<void(UPnPRenderer&, const Answer&)> answered = nullptr);
  // Whether the device refused a seek to the start position for good (a fault other than 701):
  // the checks end there.
  bool startSeekRefused(const Answer& answer);
  // The start position's checks (see the class comment): one question now, or after
  // kStartCheckInterval; what the answers show (`playing`: the device said PLAYING, not paused);
  // their end, which lets a start held paused play on (finish) or not (end: the item is replaced,
  // stopped or let go).
  void checkStart();
  void checkStartLater();
  void startStateAnswered(const Answer& answer);
  void startPositionAnswered(const Answer& answer, bool playing);
  bool isStartHeld() const;
  void finishStartCheck();
  void endStartCheck();
  void transportInfoAnswered(const Answer& answer, uint64_t generation);
  // A poll that got no usable answer.
  void pollFailed();
  // Reads the device as not answering once the poll has gone unanswered long enough.
  void checkSilence();
  // Where the item got to by now: the last position the device named, and the time it played
  // since. `playedUpToNow`: the device said PLAYING at the poll before, with no failure since, so
  // all the time since counts (polls come late on a busy machine); else only up to one poll
  // interval after its last PLAYING.
  double reachedPosition(bool playedUpToNow) const;
  void positionAnswered(const Answer& answer);
  // The poll's last question (GetPositionInfo while playing; GetMediaInfo once stopped, which
  // tells the item's end from other media): the poll is over once it is answered, and the answer
  // counts only for the generation that asked.
  void finishPoll(const char* action, uint64_t generation, void (UPnPRenderer::*answered)(const Answer&));
  void mediaInfoAnswered(const Answer& answer);
  // Whether a URL the device names is the one this renderer sent it; a device that names none
  // ("", "NOT_IMPLEMENTED") gives no evidence either way.
  bool namesSentMedia(const std::string& uri) const;
  // The device plays something else now, or was stopped from outside: see the class comment.
  // `why` is the log's account of it.
  void letGo(int code, const std::string& why);
  std::string describe() const;

  std::shared_ptr<ui::View> container_;
  BAMediaItemPtr item_;
  PreviewOptionPtr option_;
  RendererReporter reporter_;
  AsyncTimer timer_;
  BARenderState state_ = BARenderState::stopped;
  double position_ = 0;
  int volume_ = -1;
  int maxVolume_ = -1;
  std::optional<bool> mute_;
  // What the user last set here, and how many SetVolume and SetMute went out.
  std::optional<int> userVolume_;
  uint64_t volumeSets_ = 0;
  uint64_t muteSets_ = 0;
  int stopRetryTimes_ = 0;

  uint64_t generation_ = 0;
  int transitionRetries_ = 0;
  int failedPolls_ = 0;
  bool pollOutstanding_ = false;
  // The start position while its checks run: how many questions and seeks it has had; whether the
  // device is held paused (`holding`: the Pause is not answered yet; `cannotHold`: it refused);
  // whether it plays on at the end (not after a pause of the user's).
  struct StartCheck {
    double position = 0;
    int checks = 0;
    int seeks = 0;
    bool holding = false;
    bool held = false;
    bool cannotHold = false;
    bool resume = true;
  };
  std::optional<StartCheck> startCheck_;
  dispatch::WorkItemPtr startCheckLater_;
  // The start position after checks that never saw the device play (a slow start), until the first
  // position past 0:00:00 reported while playing shows whether the device took it: when it plays
  // well before it, the seek is sent once more.
  std::optional<double> startToConfirm_;
  // The URL of the item as SetAVTransportURI sent it.
  std::string sentUrl_;
  int otherTrackAnswers_ = 0;
  // The item's length as the device names it (TrackDuration), 0 while unknown.
  double trackDuration_ = 0;
  // When the device last named a position (main-queue clock seconds).
  std::optional<double> positionAt_;
  // When the first poll that is still without an answer went out (silence is counted from the
  // device's chance to answer, not from its last answer: a main queue held up sends no poll), and
  // when an answer last said PLAYING.
  std::optional<double> unansweredSince_;
  std::optional<double> playingAnswerAt_;
  // The poll's last answer said PLAYING and no poll failed since.
  bool lastAnswerPlaying_ = false;
  // Where the item had got to when the device was found stopped (see reachedPosition).
  double reachedAtStop_ = 0;
  bool notAnswering_ = false;
  bool letGo_ = false;
  // This computer's server told that it could not hand out the item: the device cannot play it.
  bool observingUnavailable_ = false;
  void observeUnavailableItems();
};

using UPnPRendererPtr = std::shared_ptr<UPnPRenderer>;
