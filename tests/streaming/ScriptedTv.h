#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A TV's AVTransport that plays by a clock, with the manners users report of real TVs around a
// start: it may buffer after Play (TRANSITIONING), land a seek late and read its old place
// meanwhile, refuse Seek and Pause while it is busy (701), take only one time unit (710 for the
// other), or say PLAYING at once and lose seeks while it is still loading (gmediarender). It plays
// nothing: its position is where playing from the last place by its clock has taken it.
//
// The clock is the caller's: every call names the time (seconds, any origin), so the same TV runs
// on a test's virtual clock or on the real one. It keeps its own log of what it was asked and what
// it played when, which is what a test judges. Thread-safe: any thread may ask and read.
class ScriptedTv {
 public:
  struct Manners {
    // TRANSITIONING this long after Play from stopped, at 0:00:00.
    double bufferAfterPlay = 0;
    // TRANSITIONING this long after a seek lands, at the new place; then as before the seek.
    double bufferAfterSeek = 0;
    // A seek taken lands this long after its answer; the TV reads (and plays) its old place
    // meanwhile, and a new seek starts that over.
    double seekLag = 0;
    // Says PLAYING at once after Play, but plays nothing and loses every seek (answered, never
    // taken) for this long: it is still loading the media.
    double loadsFor = 0;
    // While TRANSITIONING: a Seek or Pause is refused with 701 (else a seek is taken and a Pause
    // applies once it has buffered).
    bool refusesWhileBusy = false;
    // A seek that comes while TRANSITIONING is answered and lost.
    bool losesSeeksWhileBusy = false;
    bool refusesSeekWhilePaused = false;
    // 710 for the other unit.
    bool takesRelTime = true;
    bool takesAbsTime = true;
    // Every Pause is refused with this code (0: none).
    int pauseFault = 0;
    // A seek lands this much before its target (a key frame).
    double landsEarly = 0;
    // Every seek is answered and none is taken.
    bool ignoresSeeks = false;
    // Once: a seek taken while paused reads its target, but the next Play plays from the place
    // before it (gmediarender, now and then, on a video just converted).
    bool forgetsPausedSeekOnce = false;
    // GetPositionInfo: AbsTime stands at 0:00:00 while RelTime is right; or both stand there.
    bool absTimeZero = false;
    bool noTime = false;
    // The times it names are this far behind where it plays.
    double timeBehind = 0;
    // SetAVTransportURI is refused with this code (0: none).
    int transportUriFault = 0;
    // Every n-th request of the controller under test is lost: the TV never sees it and no answer
    // comes (0: none).
    int loseEvery = 0;
    // Every answer comes this late (the TV acts when the request comes; the caller delays the
    // answer by its clock).
    double answerLate = 0;
    // The media is this long (0: endless): played to its end, the TV stops there.
    double length = 0;
    // Played to its end, the TV holds no media (gmediarender forgets the URL of a track played out).
    bool forgetsAtEnd = false;
    // A Play within this long of a Pause is refused with 701 (the TV is still taking the pause).
    double playNotNowAfterPause = 0;
    // After a Play from paused it plays, but still reads PAUSED_PLAYBACK for this long.
    double pausedReadAfterPlay = 0;
    // The first n position answers after SetAVTransportURI still name the item before, at this time.
    int previousTrackAnswers = 0;
    double previousTrackTime = 0;
    // Seek and Pause within this long of a Play from stopped are refused with `notReadyFault`
    // (Kodi answers 501 "Action Failed" while its player is not open yet).
    double notReadyAfterPlay = 0;
    int notReadyFault = 501;
  };

  // One thing the TV was asked, and its answer (200, or the fault code).
  struct Request {
    double at;
    std::string action;
    std::string detail;  // "REL_TIME 00:01:00" for Seek
    int answer;
    std::string by;  // who asked: empty for the controller under test
  };
  // A stretch of time the TV played: from `from` to `to` (open while it plays) at `position`
  // onwards.
  struct Played {
    double from;
    std::optional<double> to;
    double position;
  };
  // What a SOAP answer holds: a fault code (0: none) and the values.
  struct Reply {
    int fault = 0;
    std::map<std::string, std::string> values;
    bool lost = false;  // no answer at all
  };

  explicit ScriptedTv(Manners manners) : manners_(manners) {}

  // Answers one AVTransport action (arguments as read from the request) at `now`; `by` names
  // another controller in the log.
  Reply answer(const std::string& action, const std::map<std::string, std::string>& arguments, double now,
               const std::string& by = "");

  std::vector<Request> requests() const;
  std::vector<Played> played() const;
  // Requests of the controller under test.
  size_t count(const std::string& action) const;
  std::string state(double now);
  double position(double now);
  // When Play first came.
  std::optional<double> playedAt() const;
  // When the media played to its end (with `length`), each time.
  std::vector<double> ends() const;

  // Judged from the log against a start position (with `tolerance` for a seek that lands early):
  // when the TV first played at the place (seconds after the first Play), how long it played
  // short of it after that Play, and how long it was paused.
  std::optional<double> toThePlace(double target, double tolerance, double now) const;
  double playedShort(double target, double tolerance, double now) const;
  double pausedFor(double now) const;

  // "H:MM:SS" of whole seconds, as TVs name positions.
  static std::string clockText(double seconds);
  // Seconds of an "H:MM:SS" target; nothing when it does not read.
  static std::optional<double> clockSeconds(const std::string& text);

 private:
  enum class Mode { stopped, buffering, playing, paused };
  void settle(double now);
  void setMode(Mode mode, double now);
  double positionAt(double now) const;
  Reply answerLocked(const std::string& action, const std::map<std::string, std::string>& arguments, double now,
                     std::string& detail);
  std::string stateLocked() const;

  mutable std::mutex mutex_;
  Manners manners_;
  Mode mode_ = Mode::stopped;
  // After buffering, the TV plays or pauses.
  Mode afterBuffering_ = Mode::playing;
  double bufferedAt_ = 0;
  // The place at `anchorAt_`; it runs on from there while the TV plays.
  double anchor_ = 0;
  double anchorAt_ = 0;
  std::optional<double> pendingTarget_;
  std::optional<double> beforePausedSeek_;
  double loadedAt_ = 0;
  bool forgot_ = false;
  double landsAt_ = 0;
  std::string uri_;
  std::string previousUri_;
  int previousTrackAnswers_ = 0;
  int asked_ = 0;
  std::string metadata_;
  std::optional<double> firstPlay_;
  std::optional<double> playFromStoppedAt_;
  std::optional<double> pausedSince_;
  std::optional<double> pauseTakenAt_;
  double readsPausedUntil_ = 0;
  double paused_ = 0;
  std::vector<Request> requests_;
  std::vector<Played> played_;
  std::vector<double> ends_;
};

}  // namespace testsupport
