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
// An item given a start position is sought there right after Play, and then its start is watched
// (see StartAtPosition) until the device plays there. Devices differ: some say PLAYING at once and
// lose a seek while they are still loading; some buffer first (TRANSITIONING) and refuse seeks
// meanwhile (701, "not now"); some land a seek a second or more after answering it and read their
// old place meanwhile; some take only one of the two time units. So a refused seek goes again, in
// the same unit, once the device can take it; ABS_TIME is tried only when REL_TIME is not supported
// (710) and is kept for the device; a seek the device took is given time to show before another
// goes. When the device plays short of the start position it is held paused (the hold: no more of
// the start is heard, and it is no pause of the user's) until it stands there, then it plays on and
// is watched until it has played on from there. Everything is bounded by time: after the hold's
// limit the device plays on where it is and the poll seeks once more when it plays well before the
// start. A hold that ends any other way than by the user's pause or stop leaves the device playing.
// A pause or seek by another controller meanwhile is that controller's: the start gives way.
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
  // A start position counts as reached when the device plays no more than this before it: a seek
  // may land a little early (at a key frame or a block boundary).
  static constexpr double kStartPositionTolerance = 5.0;
  // How often the device is asked where it plays while its start is watched.
  static constexpr double kStartCheckInterval = 0.1;
  // How long a seek the device answered is given to show (its position jumps, or its state
  // changes) before another is sent: devices that land a seek late read their old place meanwhile,
  // and a new seek would start that over.
  static constexpr double kSeekShowTime = 3.0;
  // A device that says PLAYING straight after Play may still be loading the media and lose a seek
  // without a trace (gmediarender, for its first few tenths of a second, a few seconds on a busy
  // machine): within this time of the Play, before the device has shown that it has the media, a
  // seek that shows nothing goes again after kLoadingSeekRetry, then after twice as long each time.
  // A device that lands seeks late and shows nothing while it loads gets a few seeks more for it.
  static constexpr double kLoadingSeekWindow = 5.0;
  static constexpr double kLoadingSeekRetry = 0.3;
  // A request the device answered with 701 goes again once its state has changed, or after this.
  static constexpr double kNotNowRetry = 0.5;
  // How long the device may be held from its first PLAYING, and how long the start waits for that
  // first PLAYING (a device that buffers a large file): then it plays on where it is, and the poll
  // seeks once more when it plays well before the start.
  static constexpr double kStartHoldLimit = 6.0;
  static constexpr double kStartLoadLimit = 15.0;
  // Played on this far past where it stood at the start position, the device has shown that it
  // plays from there: some read the target while held paused, then play from where they were.
  static constexpr double kPlayedOnFromStart = 1.0;
  // Devices name whole seconds, and an answer takes its time: a position within this of where
  // playing would have taken it has not jumped.
  static constexpr double kPositionSlack = 1.5;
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
  // What a device's answer to Seek says: taken (it may still take time to show), not now (701:
  // the same seek may go again once the device can take it), the unit is not supported (710), or
  // refused for good (any other fault or no answer).
  enum class SeekAnswer { taken, notNow, unitUnsupported, refused };
  static SeekAnswer readSeekAnswer(const Answer& answer);
  // Seek in the device's unit (REL_TIME until the device refused it with 710; then ABS_TIME, kept
  // for the device); `answered` gets what the device made of it while the generation is current.
  void seekTo(double seconds, std::function<void(UPnPRenderer&, SeekAnswer)> answered = nullptr);
  // The user's seek: sent again while the device answers 701, up to kSeekShowTime after the first.
  void userSeek(double seconds, uint64_t serial, double firstSent);

  // The start at a position (see the class comment and StartAtPosition).
  void beginStart(double target);
  void sendStartSeek();
  void startSeekAnswered(SeekAnswer answer);
  void askWhereTheStartIs();
  void askWhereTheStartIsLater();
  // `commands`: the start's Plays and Pauses sent when the question went out.
  void startStateRead(const Answer& answer, int commands);
  // One read of the device during the start: its transport state and, when it plays or pauses,
  // its position.
  void judgeStart(const std::string& state, std::optional<double> position);
  void holdStart();
  // The start's own Play: the hold ends, or the device played at the place while held. A refused
  // Play interrupts.
  void sendStartPlay();
  // The start is over; a device our hold still pauses plays on when `playOn` and the user has not
  // paused. `watch`: the poll still seeks once more when the device plays well before the start.
  void endStart(bool playOn, bool watch = false);
  // The hold's pause on the device, when it is ours and nothing of the user's keeps it.
  bool startHoldsDevice() const;
  // Play for a device our hold pauses while the renderer goes (quit, the record gone): no answer
  // is waited for.
  void releaseHoldOnExit();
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
  // An item's start at a position, from the Play that starts the item until the device plays
  // there, or the start gives way or runs out of time.
  struct StartAtPosition {
    enum class Phase {
      seeking,    // asked every kStartCheckInterval; sought (and held) until it stands there
      verifying,  // played on after a hold that ended at the start position: asked until it has
                  // played on from there
      watching,   // the checks are over: the poll's first running position may seek once more
    };
    enum class Hold { none, pausing, held, cannot };
    double target = 0;
    Phase phase = Phase::seeking;
    double began = 0;  // when Play was answered (main-queue clock)
    std::optional<double> firstPlaying{};
    // The device showed that it has the media: it buffered in view, it played on, a seek landed.
    bool loaded = false;
    bool sawBusy = false;
    // The last Seek: on its way; answered and given time to show since `seekTakenAt`, judged
    // against the first read after its answer; or refused with 701 (`seekWanted`) while the device
    // read `notNowState`.
    int seeks = 0;
    int loadingSeeks = 0;  // sought again as it loads
    bool seekInFlight = false;
    std::optional<double> seekTakenAt{};
    std::optional<std::string> shownState{};
    std::optional<double> shownPosition{};
    double shownAt = 0;
    bool seekWanted = false;
    std::string notNowState{};
    double notNowAt = 0;
    Hold hold = Hold::none;
    std::optional<double> pauseNotNowAt{};
    // False once the user paused: where it stands, it stays paused.
    bool resume = true;
    double placeRead = 0;  // verifying: where the device read at the start position
    std::string lastState{};
    bool asking = false;
    int commands = 0;  // Plays and Pauses the start sent
    double watchUntil = 0;
  };
  std::optional<StartAtPosition> start_;
  dispatch::WorkItemPtr startLater_;
  // The unit the device takes for Seek: "ABS_TIME" once it refused "REL_TIME" with 710.
  std::string seekUnit_ = "REL_TIME";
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
  // Where the item had got to when the device was found stopped (see reachedPosition).
  double reachedAtStop_ = 0;
  bool notAnswering_ = false;
  bool letGo_ = false;
  // This computer's server told that it could not hand out the item: the device cannot play it.
  bool observingUnavailable_ = false;
  void observeUnavailableItems();
};

using UPnPRendererPtr = std::shared_ptr<UPnPRenderer>;
