#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AsyncTimer.h"
#include "app/model/BARenderControl.h"
#include "app/streaming/RecordDevice.h"
#include "app/streaming/RendererReporter.h"
#include "app/streaming/TvConversation.h"
#include "platform/dispatch/WorkItem.h"
#include "platform/foundation/Url.h"

// A UPnP/DLNA media renderer on the network: plays an item by handing the device a URL (of this
// computer's HTTP server for local items) with SetAVTransportURI and Play, then asks it every
// second for its transport state and position while the item plays. Posts "RendererPlaying" and
// "RendererStoppped" (object: the renderer) on the default centre, on the thread of the change.
//
// Main thread only: every operation is called there, the device record delivers each answer on
// the main queue and the poll timer fires there. The device's actions go out one at a time; the
// user's commands (and the item's own Stop, SetAVTransportURI, Play, Seek, Pause) go before the
// questions not yet gone out, in the order they were asked for. Always made with std::make_shared:
// answers hold the renderer weakly.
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
// What the device's answers mean and what to send it next is TvConversation's: every answer code,
// the resends of a request that got no answer (each kind, bounded), the start at a position, the
// judgement of a seek, the stop's meaning, silence and the time shown; what the device is (the time
// field that moves, whether it pauses, its answer time and seek lag) is kept in its DeviceManners by
// UUID. This class sends what the conversation says and feeds back what comes.
// A poll asked before a command of the user's is not taken for the state after it. The time
// shown runs on between answers for a device whose time moves. An item given a start position is sought there right after Play and watched until the device
// plays there (see TvConversation). A device that cannot pause is reported with
// kRenderCodeCannotPause and its real state; one that refuses the item's type (714, 716) reads
// interrupted with kRenderCodeTypeRefused; one that takes seeks and shows none reports
// kRenderCodeCannotSeek once and plays on.
//
// A device that stops answering while it plays, pauses or loads the item (after its Play was
// answered) reads interrupted, reported with kRenderCodeNotAnswering, once it has been silent for
// kSilenceBeforeNotAnswering. The polls go on: when it answers again its state is reported as
// usual. Time counts as played only while the device answers. At quit, a device the start holds
// paused gets its Play before the network stops (a wait of at most kQuitPlayWait).
class UPnPRenderer : public RecordDevice<BARenderControl>, public std::enable_shared_from_this<UPnPRenderer> {
 public:
  // How often SetAVTransportURI is sent again after the device answered 705 (transition not
  // available) before the item counts as interrupted.
  static constexpr int kMaxTransitionRetries = TvConversation::kTransitionRetries;
  // Polls that fail in a row while the item is loading before it counts as interrupted: a device
  // that went away must not leave the item loading for ever.
  static constexpr int kMaxFailedPollsWhileLoading = 6;
  static constexpr int kStoppedPollsBeforeStopped = 6;
  static constexpr double kPollInterval = 1.0;
  // The conversation's times, for the tests that judge a start.
  static constexpr double kStartPositionTolerance = TvConversation::kStartPositionTolerance;
  static constexpr double kStartCheckInterval = TvConversation::kStartCheckInterval;
  static constexpr double kSeekShowTime = TvConversation::kSeekShowTime;
  static constexpr double kNotNowRetry = TvConversation::kNotNowRetry;
  static constexpr double kStartHoldLimit = TvConversation::kStartHoldLimit;
  static constexpr double kStartLoadLimit = TvConversation::kStartLoadLimit;
  // How long the quit waits for a held TV's Play to go out before the network stops.
  static constexpr double kQuitPlayWait = 1.0;
  // Position answers in a row that name another track before the device counts as playing
  // something else: a device may still name the track it played before for a moment after it
  // was given ours.
  static constexpr int kOtherTrackAnswers = 2;
  // The conversation's end tolerance, for the tests.
  static constexpr double kEndTolerance = TvConversation::kEndTolerance;
  // The conversation's silence before "not answering", for the tests.
  static constexpr double kSilenceBeforeNotAnswering = TvConversation::kSilenceBeforeNotAnswering;
  // The longest a move to this computer waits for the device's Stop: two slow answers (the
  // question already out, then the Stop) and a second's slack.
  static constexpr double kStopWait = 5.0;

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
  // Waits at most kStopWait for the Stop's answer: a slow device answers the question before it
  // first (one action at a time).
  void whenStopped(std::function<void()> done) override;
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
  bool isLetGo() const { return conversation_.released(); }
  // The device has not answered the poll for kSilenceBeforeNotAnswering as it played or paused.
  bool isNotAnswering() const { return conversation_.state() == TvConversation::State::silent; }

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
  // The time shown runs on between answers as the TV plays (TvConversation::clockShows), and turns
  // when its clock reaches the next whole second, not at the next poll.
  void showClock();
  static constexpr double kClockWithoutAnswer = TvConversation::kClockWithoutAnswer;
  static constexpr double kShownStepBack = TvConversation::kShownStepBack;
  // A poll this long after the one before: the app itself stood still (a stopped process, a main
  // thread blocked) while the TV went on. A busy machine delays a poll by a second or two.
  static constexpr double kStoodStill = 5.0;

  // The time text Seek sends for a position (TvConversation::seekTarget).
  static std::optional<std::string> seekTarget(double seconds) { return TvConversation::seekTarget(seconds); }
  // What was learned of this device (by its UUID).
  DeviceManners& manners() const { return DeviceManners::of(device_->uuid()); }

 private:
  using Answer = SSDPDevice::ActionAnswer;
  using Arguments = SSDPDevice::ActionArguments;

  // Sends an action (a `command` before the questions not yet gone out); `handle` runs on the main queue with the answer only while the renderer lives
  // and, when `generation` is given, while it is still the current one.
  void send(const std::string& service, const std::string& action, Arguments arguments,
            std::function<void(UPnPRenderer&, const Answer&)> handle = nullptr,
            std::optional<uint64_t> generation = std::nullopt, bool command = false);
  using Reading = TvConversation::Reading;
  using Then = TvConversation::Then;
  using Command = TvConversation::Command;
  // A command as it goes out, and how often it went so far.
  struct Sending {
    Command kind;
    std::string service;
    std::string action;
    Arguments arguments;
    std::optional<uint64_t> generation{};
    int tries = 1;
    double firstSent = 0;
  };
  // Sends a command in the command turn; what its answer means is the conversation's: it goes
  // again (at once, or after kNotNowRetry) while `wanted` holds, or `then` runs with the verdict
  // (on the main queue, while the renderer lives and the generation, when given, is current).
  void command(Sending sending, std::function<void(UPnPRenderer&, Then, const Answer&)> then,
               std::function<bool(const UPnPRenderer&)> wanted = nullptr);
  // SetVolume or SetMute with its one value; `sets` counts them (a later one replaces a resend).
  void sendRendering(const char* action, const char* name, const std::string& value, uint64_t UPnPRenderer::*sets);
  // Reads interrupted with `code`, once (no notification: the item did not stop).
  void interruptWith(int code);
  void sendStop();
  void sendPlayAfterTransportURI(uint64_t generation);
  void transportURIAnswered(Then then, const Answer& answer, const std::string& url);
  // The item's SetAVTransportURI or Play came to nothing: said as the verdict says.
  void itemFailed(Then then);
  // Seek in the unit the conversation names for the item; `answered` gets the reading of the answer
  // while the generation is current (a 710 on REL_TIME is tried once in ABS_TIME first).
  void seekTo(double seconds, std::function<void(UPnPRenderer&, Reading)> answered = nullptr);
  // The user's seek: sent again while the device answers 701, up to kSeekShowTime after the first,
  // or gets no answer (a bounded number of times).
  void userSeek(double seconds, uint64_t serial, double firstSent, int tries);
  // The device does not pause: reported once for the item with the state it has.
  void cannotPause();

  void sought(double seconds, Reading reading);
  // Sends what the conversation asks for, logs its lines and acts on its outcome.
  void apply(const TvConversation::Next& next);
  void askWhereTheStartIs();
  void askWhereTheStartIsLater();
  void cancelStartLater();
  // `commands`: the start's Plays and Pauses sent when the question went out.
  void startStateRead(const Answer& answer, int commands);
  void sendStartPlay();
  // Play for a device our hold pauses while the renderer goes (quit, the record gone). `wait`: the
  // quit, whose network stops next: the Play is given up to kQuitPlayWait to go out.
  void releaseHoldOnExit(bool wait = false);
  // `commands`: the user's commands sent when the poll went out.
  void transportInfoAnswered(const Answer& answer, uint64_t generation, uint64_t commands);
  // A poll that got no usable answer.
  void pollFailed();
  // Reads the device as not answering once the poll has gone unanswered long enough.
  void checkSilence();
  // The app stood still: the question out then tells of the TV at a time unknown (its deadline may
  // have passed while the app, not the TV, stood still), so its answer is not read, and the TV's
  // silence counts from now, when it can answer again. The next poll reads the TV as it is.
  void stoodStill(double gap);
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
  // Whether a place reached is the item's end: within kEndTolerance of the length the item or the
  // device names.
  bool isAtTheEnd(double reached) const;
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
  int failedPolls_ = 0;
  bool pollOutstanding_ = false;
  TvConversation conversation_;
  dispatch::WorkItemPtr startLater_;
  // The shown time's next turn (see showClock).
  dispatch::WorkItemPtr clockTurn_;
  void turnClockLater(double shown);
  // The position the screens were last told, once one was told for the item.
  std::optional<double> shownPosition() const;
  bool askingStart_ = false;
  bool cannotPauseReported_ = false;
  // Stops sent and not yet answered, and who waits for them (see whenStopped).
  int stopsOnTheWay_ = 0;
  std::vector<std::function<void()>> stopWaiters_;
  dispatch::WorkItemPtr stopWaitLimit_;
  void stopReachedDevice();
  bool cannotSeekReported_ = false;
  uint64_t userPauses_ = 0;
  // The user's Plays, Pauses and Seeks so far.
  uint64_t userCommands_ = 0;
  // When the poll's question went out (the device's answer time is learned from it).
  std::optional<double> pollSentAt_;
  std::optional<double> positionAskedAt_;
  uint64_t userSeeks_ = 0;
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
  // When the poll last came, and how often the app stood still (a poll asked before it is not read).
  std::optional<double> lastTickAt_;
  uint64_t stillnesses_ = 0;
  // Where the item had got to when the device was found stopped (see reachedPosition).
  double reachedAtStop_ = 0;
  // This computer's server told that it could not hand out the item: the device cannot play it.
  bool observingUnavailable_ = false;
  void observeUnavailableItems();
};

using UPnPRendererPtr = std::shared_ptr<UPnPRenderer>;
