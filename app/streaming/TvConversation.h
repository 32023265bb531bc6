#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What a TV is, as its answers have shown it: kept per device (by UUID) for the program's run, so
// that a renderer made again for the same TV starts from what was learned.
struct DeviceManners {
  // The GetPositionInfo field that moves as the TV plays: AbsTime (the rule for a TV that names
  // both), RelTime (a TV whose AbsTime stands at 0:00:00, or names a placeholder), or none (both
  // stand still while it plays: the app's own clock from the TV's PLAYING stands in for them).
  enum class TimeField { unknown, absTime, relTime, none };
  TimeField timeField = TimeField::unknown;
  // Whether it pauses, each judgement with its evidence and its lifetime: its AVTransport service
  // description lists no Pause (for that description's location), or it answered Pause with the
  // action missing (602, 401: for the run, until its description is read again). A 701 to Pause for
  // as long as it plays is the item's (TvConversation).
  bool pauses() const { return !pauseMissing_ && listsPause_.value_or(true); }
  // The service description at `location` is read (`listsPause`: absent when it tells nothing):
  // what an earlier description or a 602 taught goes.
  void described(const std::string& location, std::optional<bool> listsPause);
  // A Pause answered with its action missing.
  void pauseMissing() { pauseMissing_ = true; }
  // How long the TV takes to answer, smoothed over its answers (seconds).
  double answerTime = 0;
  // How long its seeks took to show, the longest seen (seconds).
  double seekLag = 0;
  // It answered something (a fault included) since the program started: a request of it that got
  // no answer is the TV's silence, not the network's.
  bool answered = false;

  // The record of the TV with this UUID; made on first use. Main thread only.
  static DeviceManners& of(const std::string& uuid);
  // Forgets every TV (for tests).
  static void forgetAll();

 private:
  std::optional<bool> listsPause_;
  std::string describedAt_;
  bool pauseMissing_ = false;
};

// One conversation with a TV: what its answers mean and what to send it next. No I/O, no timers of
// its own, no Qt: the renderer sends what this says, feeds back what comes and asks again when this
// says so; every time is the caller's clock (seconds, main queue). Every answer code is read here
// (`read`, `answered`); where the conversation stands is a named State.
//
// Devices differ around a start at a position: some say PLAYING at once and lose a seek while they
// are still loading; some buffer first (TRANSITIONING) and refuse seeks meanwhile (701); some land
// a seek a second or more after answering it and read their old place meanwhile; some take only
// one of the two time units; some drop a request now and then. So a refused seek goes again, in the
// same unit, once the device can take it; ABS_TIME is tried only when REL_TIME is refused (710),
// for the item; a seek the device took is given time to show before another goes; a seek that got
// no answer goes again, a bounded number of times. When the device plays short of the start it is
// held paused (no more of the start is heard; the hold is no pause of the user's) until it stands
// there, then it plays on and is watched until it has played on from there. Everything is bounded
// by time: after the hold's limit the device plays on where it is and the poll seeks once more
// when it plays well before the start. A hold that ends any other way than by the user's pause or
// stop leaves the device playing. Another controller's pause, seek or stop meanwhile is obeyed.
class TvConversation {
 public:
  using Answer = std::map<std::string, std::string>;

  // One reading per answer. `lost`: no answer came (time-out, refused connection). An HTTP status
  // is no action code: only 403 has a reading of its own (the screens tell it); any other is
  // `refused`.
  enum class Reading {
    done,
    notNow,         // 701
    unitRefused,    // 710, 711
    actionMissing,  // 602, 401
    typeRefused,    // 714, 716
    transitionBusy, // 705
    forbidden,      // 403
    lost,
    refused,
  };
  static Reading read(const Answer& answer);
  // The device answered (a fault or an HTTP status included).
  static bool answered(const Answer& answer) { return read(answer) != Reading::lost; }

  // The requests sent for the user and the item, each answered on its own terms.
  enum class Command { transportUri, itemPlay, play, pause, seek, stop, volume };
  // What follows an answer to a command.
  enum class Then {
    goOn,          // taken
    again,         // the same request again now (no answer came)
    againLater,    // the same request after kNotNowRetry
    stopAndAgain,  // Stop, then the same request (705)
    typeRefused,   // the device does not play this kind of file
    forbidden,     // 403: the screens tell it with its code
    cannotPause,   // no Pause (602, 401): for the run
    cannotPauseNow,// 701 to Pause for kPauseNotNowForEver while it plays: for the item
    notAnswering,  // no answer, after the resends, from a TV that has answered before
    failed,        // the request failed (and the item with it, where it is the item's)
    dropped,       // nothing follows: the poll tells where the device is
  };
  // `tries`: how often the request went out, this one included; `since`: seconds since the first;
  // `playing`: the device plays as far as known.
  static Then answered(Command command, Reading reading, int tries, double since, bool everAnswered, bool playing);
  // SetAVTransportURI goes again after 705 this many times.
  static constexpr int kTransitionRetries = 3;
  // A position answer that names no time: both fields absent or 0:00:00.
  static bool namesNoTime(const Answer& answer);

  // What to send next, in this order.
  enum class Request {
    seek,      // Seek to the start position, in `seekUnit()`
    hold,      // Pause, the start's hold
    play,      // Play, the start's own
    ask,       // ask where the device is (GetTransportInfo, then GetPositionInfo) now
    askLater,  // the same after kStartCheckInterval
  };
  // The start's conclusion, when one was reached with the last input.
  enum class Outcome {
    none,
    going,           // still sought or watched
    there,           // plays at the start position
    playsOn,         // plays on where it is (refused seeks, the time limit)
    pausedByUser,    // at the place, paused as the user asked
    pausedElsewhere, // another controller paused it
    soughtElsewhere, // another controller sought it
    stoppedElsewhere,// another controller (or its remote) stopped it during the start
    cannotSeek,      // it took seeks and showed nothing of them, twice
    playRefused,     // the start's own Play was refused
  };
  struct Next {
    std::vector<Request> requests;
    double seekTarget = 0;  // where a `seek` goes
    Outcome outcome = Outcome::none;
    std::vector<std::string> log;  // lines for the log, without the device's name
  };

  // How often the device is asked where it plays while its start is watched.
  static constexpr double kStartCheckInterval = 0.1;
  // A start position counts as reached when the device plays no more than this before it: a seek
  // may land a little early (at a key frame or a block boundary).
  static constexpr double kStartPositionTolerance = 5.0;
  // How long a seek the device answered is given to show (its position jumps, or its state
  // changes) before another is sent: devices that land a seek late read their old place meanwhile,
  // and a new seek would start that over.
  static constexpr double kSeekShowTime = 3.0;
  // A device that says PLAYING straight after Play may still be loading the media and lose a seek
  // without a trace (gmediarender, for its first few tenths of a second, a few seconds on a busy
  // machine): within this time of the Play, before the device has shown that it has the media, a
  // seek that shows nothing goes again after kLoadingSeekRetry, then after twice as long each time.
  static constexpr double kLoadingSeekWindow = 5.0;
  static constexpr double kLoadingSeekRetry = 0.3;
  // A request the device answered with 701 goes again once its state has changed, or after this.
  static constexpr double kNotNowRetry = 0.5;
  // How long the device may be held from its first PLAYING, and how long the start waits for that
  // first PLAYING (a device that buffers a large file).
  static constexpr double kStartHoldLimit = 6.0;
  static constexpr double kStartLoadLimit = 15.0;
  // Played on this far past where it stood at the start position, the device has shown that it
  // plays from there: some read the target while held paused, then play from where they were.
  static constexpr double kPlayedOnFromStart = 1.0;
  // Devices name whole seconds, and an answer takes its time: a position within this of where
  // playing would have taken it has not jumped.
  static constexpr double kPositionSlack = 1.5;
  // A request that got no answer goes again this many times.
  static constexpr int kLostRetries = 2;
  // A jump that the reads go on from for this long is another controller's seek (a device may name
  // a place of the item before for a moment: the reads after it do not go on from there).
  static constexpr double kJumpStands = 1.0;
  // Reads of a STOPPED device, from its first PLAYING of the start, before the stop is taken as
  // another controller's (a TV may read STOPPED for a moment as it takes a seek).
  static constexpr double kStoppedDuringStart = 1.0;
  // A Play of ours may take this long to show in the device's state (it reads PAUSED_PLAYBACK
  // meanwhile): no pause of another controller's.
  static constexpr double kOwnPlayShows = 1.0;
  // Pause answered 701 this long while the device plays: it does not pause.
  static constexpr double kPauseNotNowForEver = 5.0;
  // A Seek or the hold's Pause refused (any code) before the device has shown that it plays the
  // item goes again this many times once it does: a TV still opening its player refuses what it
  // takes a moment later.
  static constexpr int kNotReadyRetries = 4;
  // Both time fields standing still this long while the TV says PLAYING: it names no time.
  static constexpr double kNoTimeAfter = 3.0;

  // --- Where the conversation stands ---

  enum class State {
    idle,             // no item, or the user stopped it
    starting,         // the item was sent; its Play not yet answered or the TV not yet read playing
    playing,
    paused,
    ending,           // it read STOPPED: what it holds tells its end from a stop elsewhere
    silent,           // it stopped answering as the item played, paused or loaded
    stoppedElsewhere, // another controller or its remote stopped it: nothing more is sent
    letGo,            // it plays other media, or none: nothing more is sent
  };
  State state() const { return state_; }
  // Nothing is sent to the TV until the next item.
  bool released() const { return state_ == State::letGo || state_ == State::stoppedElsewhere; }
  // A new item was sent to the TV, to start at `place` (0: its beginning); the user stopped it.
  void itemSent(double place = 0);
  // Where the item's start goes once its Play is answered: the item's place, or the user's seek
  // made before (a slow TV takes seconds to answer SetAVTransportURI and Play).
  double startPlace() const { return startPlace_; }
  // The item's Play was answered.
  void itemPlayAnswered() { playAnswered_ = true; }
  void userStopped() { state_ = State::idle; }
  // The poll read the TV's transport state.
  void transportRead(const std::string& transportState);
  // A poll got no usable answer.
  void pollFailed() { answeredThroughout_ = false; }
  // The poll's question has gone unanswered for `unanswered` seconds while the item is under way
  // (playing, paused or loading): true once, as the TV turns silent.
  bool silentFor(double unanswered, bool underWay);
  // An answer came: true when the TV was silent until now.
  bool answersAgain();
  // What the TV holds once it read STOPPED (or NO_MEDIA_PRESENT), the item not at its end.
  enum class Stop { ended, stoppedElsewhere, mediaGone, otherMedia };
  // `atTheEnd`: the place reached is the item's end; `lengthKnown`: the item or the TV names a
  // length; `cannotSay`: GetMediaInfo told nothing; `holdsOurs`: it names the URL sent;
  // `holdsNothing`: it names none.
  Stop stopRead(bool atTheEnd, bool lengthKnown, bool cannotSay, bool holdsOurs, bool holdsNothing);
  // Whether a place reached is the item's end: within kEndTolerance of the length the item or the
  // TV names, and the two answer times a slow TV's poll takes (its last place read is that old).
  static bool atTheEnd(double reached, double itemLength, double trackLength, double answerTime);
  // A stop this close to the item's end (seconds) is its end, whatever media the device names
  // after it: some devices (gmediarender) forget the URL once a track has played out.
  static constexpr double kEndTolerance = 5.0;
  // The TV is let go (other media, none, or stopped elsewhere).
  void letGo(bool stoppedElsewhere);
  // Seconds without an answer to the poll, as the item plays, pauses or loads, before the TV
  // counts as not answering.
  static constexpr double kSilenceBeforeNotAnswering = 10.0;

  // --- The start at a position ---

  // The item's Play was answered: the start begins (Seek, then a question at once).
  Next begin(double target, double now);
  bool starting() const { return start_.has_value() && start_->phase != Phase::watching; }
  bool watching() const { return start_.has_value() && start_->phase == Phase::watching; }
  std::optional<double> startTarget() const;
  // The answer to the start's Seek.
  Next seekAnswered(Reading reading, double now);
  // Plays and Pauses of the start sent so far: a read asked before one of them went out tells of
  // the device before it.
  int commands() const { return start_ ? start_->commands : 0; }
  // One read of the device during the start: its transport state and, when it plays or pauses and
  // names the item, its position. `commands` as when the read was asked.
  Next readDuringStart(const std::string& state, std::optional<double> position, int commands, double now);
  // The hold's Pause, and the start's own Play, answered.
  Next holdAnswered(Reading reading, double now);
  Next startPlayAnswered(Reading reading, double now);
  // While watched after the checks: a position of the poll's.
  Next positionWhileWatched(double seconds, double now);
  // The user's hand: a pause keeps the device paused where the start leaves it; a play lets it go
  // on; a seek or a stop replaces the start. A Play follows when the start's hold still pauses the
  // device and the user did not pause.
  void userPaused();
  void userPlayed();
  // `Outcome::going`: the start takes the user's place as its own (nothing else to send for it).
  Next userSought(double seconds, double now);
  // The start is over; a device our hold still pauses plays on when `playOn`. `watch`: the poll
  // still seeks once more when the device plays well before the start.
  Next end(bool playOn, bool watch, double now);
  // The hold's pause on the device, ours and not kept by the user.
  bool holdsDevice() const;
  // The device's PAUSED_PLAYBACK is the hold's, not a pause of the user's or another's.
  bool pauseIsOurs() const;
  // A Play of the start's went out less than kOwnPlayShows ago and the device has not read PLAYING
  // since: a PAUSED_PLAYBACK read now is from before it.
  bool ownPlayShowing(double now) const;

  // --- The item ---

  // A new item: what was learned of the previous item's seeks (and its pause) goes.
  void newItem();
  // Whether the TV pauses this item: by what its manners tell, and this item's 701s.
  bool pauses(const DeviceManners& manners) const { return manners.pauses() && !pauseRefusedForItem_; }
  // Pause was answered 701 for as long as the item played: not for this item.
  void cannotPauseItem() { pauseRefusedForItem_ = true; }
  // "REL_TIME", or "ABS_TIME" once this item's REL_TIME seek was refused (710).
  const std::string& seekUnit() const { return seekUnit_; }
  // A seek answered 710 in `unit`: true when the other unit is worth a try.
  bool unitRefused(const std::string& unit);
  // The text Seek sends for a position: "hh:mm:ss" of the nearest whole second; absent for a
  // position that is negative, not finite or beyond a whole number of hours.
  static std::optional<std::string> seekTarget(double seconds);

  // --- The user's seeks ---

  // The user's seek to `seconds` was taken (answered without a fault) at `now`: the poll's
  // positions tell whether the TV acted on it.
  void userSeekTaken(double seconds, double now);
  // A position of the poll's (the TV plays): a user's seek that showed nothing in its show time is
  // `Outcome::cannotSeek` (the renderer tells it once per item); one that showed teaches the TV's
  // seek lag.
  Next positionAfterUserSeek(DeviceManners& manners, double seconds, double now);
  // How long a seek of this TV is given to show before it counts as not taken: some TVs land a
  // seek 5 s after answering it, and a TV that answers slowly reads its place late too.
  static double showTime(const DeviceManners& manners);
  static constexpr double kUserSeekShowTime = 6.0;

  // --- Time ---

  // The position a GetPositionInfo answer gives, by what `manners` learned of the TV (and learns
  // from this answer): AbsTime where it moves (or RelTime when AbsTime is a placeholder), RelTime
  // where AbsTime stands at 0:00:00, the app's own clock from the TV's PLAYING where neither moves.
  // `playing`: the TV said PLAYING at this read; `age`: how long the question took to be answered.
  std::optional<double> positionRead(DeviceManners& manners, const Answer& answer, bool playing, double now,
                                     double age = 0);
  // The TV was sought to `seconds` and took it (the app's own clock starts there).
  void soughtTo(double seconds, double now);
  // The TV's state changed to playing or not, at `now` (the app's own clock runs only while it plays).
  void playingChanged(bool playing, double now);
  // The time shown now: the last position the TV named, and the time it has played since (a slow
  // TV's answers are late; the clock runs between them and each answer corrects it).
  std::optional<double> shownAt(double now) const;
  // A seek went out: where the TV is shows at its next answer.
  void placeUnknown();

  // --- What the screens show ---

  // The time the clock shows now for a TV whose last answer said PLAYING at `playingAnswerAt`
  // (absent: its last answer said otherwise, or none came since): only while it answers, for as
  // long as kClockWithoutAnswer after that answer (a silent TV may have stopped).
  std::optional<double> clockShows(double now, std::optional<double> playingAnswerAt) const;
  static constexpr double kClockWithoutAnswer = 3.0;
  // Whether a place (read or the clock's) is shown, after `shown` (the last shown, if any): not one
  // short of a start under way (a moment before its seek lands, or of the start the hold keeps
  // from being heard), nor, while the TV plays, a step back of less than kShownStepBack (a late
  // answer, or a TV whose own clock lags, names a moment a little behind: the time shown waits
  // for it; a larger step back is a move of the TV's and is shown).
  bool showsPlace(double seconds, std::optional<double> shown, bool playing) const;
  static constexpr double kShownStepBack = 2.0;
  // How long until the time shown reaches its next whole second (and a moment past it, so that
  // the time shown reads it): a slow TV's poll takes two answer times, and a time that turned
  // only with the polls would stand a second and then jump.
  static double untilTheNextTurn(double shown);

 private:
  enum class Phase { seeking, verifying, watching };
  enum class Hold { none, pausing, held, cannot };
  struct Start {
    double target = 0;
    Phase phase = Phase::seeking;
    double began = 0;
    std::optional<double> firstPlaying{};
    bool loaded = false;
    bool sawBusy = false;
    int loadingSeeks = 0;
    int lostSeeks = 0;
    int notReadySeeks = 0;
    int notReadyHolds = 0;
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
    bool resume = true;
    double placeRead = 0;
    std::string lastState{};
    // The last read of our own with a position: another controller's seek is a jump between two
    // of them larger than the time between them.
    std::optional<double> lastPosition{};
    std::string lastPositionState{};
    double lastPositionAt = 0;
    // A jump no seek of ours explains, while the reads after it tell whose it is.
    struct Jump {
      double place = 0;
      double at = 0;
      bool playing = false;
    };
    std::optional<Jump> jump{};
    // When a Play of ours went out (or was answered), while the device has not read PLAYING since.
    std::optional<double> ownPlayAt{};
    // Seeks taken that showed nothing in their show time; seeks taken; one of them showed.
    int unshownSeeks = 0;
    int seeksTaken = 0;
    bool seekShown = false;
    std::optional<double> stoppedSince{};
    std::optional<double> playNotNowAt{};
    int commands = 0;
    double watchUntil = 0;
    // A read of the start named a place past 0:00:00 while it played: the device has the media
    // and runs.
    bool ranPastZero = false;
    // Watching a device whose seeks showed nothing while it stood at 0:00:00 (still loading, or
    // one that takes no seek): once it runs it is sought once more, and then judged.
    bool judgesSeek = false;
    std::optional<double> resoughtAt{};
  };
  void seekNow(Next& next);
  // Where a TV that stood at `place` at `at` is by `now`.
  static double clockPosition(double place, double at, bool playing, double now);

  std::optional<Start> start_;
  std::string seekUnit_ = "REL_TIME";
  bool pauseRefusedForItem_ = false;
  State state_ = State::idle;
  double startPlace_ = 0;
  bool playAnswered_ = false;
  // Every poll was answered since the TV last read playing or paused: a TV that holds nothing
  // after it read STOPPED then was stopped (and forgot its media), not restarted.
  bool answeredThroughout_ = true;
  // The user's last seek the TV took, while the poll has not seen it land.
  struct UserSeek {
    double target = 0;
    double at = 0;
  };
  std::optional<UserSeek> userSeek_;
  // The last position named (or the app's clock's), when, and whether the TV played since.
  std::optional<double> place_;
  double placeAt_ = 0;
  bool playing_ = false;
  bool moving_ = false;
  // Since when both time fields stood at 0:00:00 while the TV said PLAYING.
  std::optional<double> noTimeSince_;
  std::optional<double> lastAbs_;
  std::optional<double> lastRel_;
};
