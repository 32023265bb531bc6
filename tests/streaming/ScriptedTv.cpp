/*
 * Moves a small playback state machine forward only when a caller names a time. Requests, state()
 * and position() take the mutex and then run settle(), which works off the media end, buffering
 * end and seek landing due by then. Mode changes go through setMode(), which also keeps the log of
 * played stretches and the paused time. The place is reckoned from an anchor and the time since.
 * The judging methods read the log without settling, so they see it as the last settling call left
 * it. Private methods expect the mutex held, and times must not run backwards between calls.
 */
#include "tests/streaming/ScriptedTv.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace testsupport {

namespace {

constexpr int kOk = 200;
constexpr int kNotNow = 701;
constexpr int kUnitNotSupported = 710;

}  // namespace

// Cuts fractions off and takes negative times as zero: 3725.9 becomes "1:02:05".
std::string ScriptedTv::clockText(double seconds) {
  const long whole = static_cast<long>(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole % 3600 / 60, whole % 60);
  return text;
}

std::optional<double> ScriptedTv::clockSeconds(const std::string& text) {
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  int used = 0;
  // %n stores how much text was read and is not counted in the three, so the next line can refuse
  // trailing text: "0:01:30" gives 90, "0:01:30x" gives nothing.
  if (std::sscanf(text.c_str(), " %6u:%2u:%lf %n", &hours, &minutes, &seconds, &used) != 3) return std::nullopt;
  if (static_cast<size_t>(used) != text.size() || minutes > 59 || seconds < 0 || seconds >= 60) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

double ScriptedTv::positionAt(double now) const {
  // The anchor's time can lie ahead while the media loads; without the floor at zero the place
  // would run backwards.
  return mode_ == Mode::playing ? anchor_ + std::max(0.0, now - anchorAt_) : anchor_;
}

void ScriptedTv::setMode(Mode mode, double at) {
  // Asking for the mode it is already in must not open a second stretch or restart a pause's
  // count.
  if (mode == mode_) return;
  if (mode_ == Mode::playing) {
    // Comes before mode_ changes, as positionAt() adds the elapsed time only while playing.
    anchor_ = positionAt(at);
    anchorAt_ = at;
    // A stretch left before loading was over begins after `at`; closing it at its own start makes
    // it empty instead of negative.
    if (!played_.empty() && !played_.back().to) played_.back().to = std::max(at, played_.back().from);
  }
  if (mode_ == Mode::paused && pausedSince_) paused_ += at - *std::exchange(pausedSince_, std::nullopt);
  mode_ = mode;
  if (mode == Mode::playing) {
    // Playing resumed during loading still waits for the media: with loadedAt_ 15, a change at 13
    // opens the stretch at 15.
    anchorAt_ = std::max(at, loadedAt_);
    played_.push_back({anchorAt_, std::nullopt, anchor_});
  }
  if (mode == Mode::paused) pausedSince_ = at;
}

void ScriptedTv::settle(double now) {
  if (manners_.length > 0 && mode_ == Mode::playing && positionAt(now) >= manners_.length) {
    // Dated when the media ran out, not when someone asked: place 20 at time 10 and a length of
    // 100 end at 90, even if the next call comes at 95.
    const double end = anchorAt_ + (manners_.length - anchor_);
    setMode(Mode::stopped, end);
    ends_.push_back(end);
    // Only now, since leaving playing has just written the end place into anchor_.
    anchor_ = 0;
    if (manners_.forgetsAtEnd) uri_.clear();
  }
  // One due event per pass, the earlier first, as one can bring on the next: a seek landing at 5
  // with 2 seconds of buffering is playing from 7 when asked at 10.
  for (;;) {
    const bool buffered = mode_ == Mode::buffering && bufferedAt_ <= now;
    const bool lands = pendingTarget_ && landsAt_ <= now;
    if (!buffered && !lands) return;
    if (buffered && (!lands || bufferedAt_ <= landsAt_)) {
      setMode(afterBuffering_, bufferedAt_);
      continue;
    }
    const double at = landsAt_;
    const double place = std::max(0.0, *std::exchange(pendingTarget_, std::nullopt) - manners_.landsEarly);
    const Mode was = mode_;
    if (was == Mode::paused && manners_.forgetsPausedSeekOnce && !forgot_) beforePausedSeek_ = anchor_;
    // Leaving playing for an instant closes the stretch at the old place, so that playing again
    // opens a new one at the target. It adds no paused time, and must precede the new anchor_,
    // which setMode() would otherwise overwrite.
    if (was == Mode::playing) setMode(Mode::paused, at);
    anchor_ = place;
    anchorAt_ = at;
    if (manners_.bufferAfterSeek > 0) {
      // A seek landing during buffering keeps the mode noted earlier. Noting buffering itself
      // would give setMode() nothing to change and this loop no end.
      if (was != Mode::buffering) afterBuffering_ = was;
      setMode(Mode::buffering, at);
      bufferedAt_ = at + manners_.bufferAfterSeek;
    } else if (was == Mode::playing) {
      setMode(Mode::playing, at);
    }
  }
}

std::string ScriptedTv::stateLocked() const {
  switch (mode_) {
    case Mode::stopped:
      return "STOPPED";
    case Mode::buffering:
      return "TRANSITIONING";
    case Mode::playing:
      return "PLAYING";
    case Mode::paused:
      return "PAUSED_PLAYBACK";
  }
  return "STOPPED";
}

ScriptedTv::Reply ScriptedTv::answer(const std::string& action, const std::map<std::string, std::string>& arguments,
                                     double now, const std::string& by) {
  std::lock_guard lock(mutex_);
  settle(now);
  std::string detail;
  // Only the controller under test is counted, its polls included: with loseEvery 3, its requests
  // 3, 6 and 9 are lost and logged with answer 0.
  if (by.empty() && manners_.loseEvery > 0 && ++asked_ % manners_.loseEvery == 0) {
    requests_.push_back({now, action, "lost", 0, by});
    return {.fault = 0, .values = {}, .lost = true};
  }
  auto reply = answerLocked(action, arguments, now, detail);
  // Polls that get an answer stay out of the log, which would otherwise fill with them.
  if (action != "GetTransportInfo" && action != "GetPositionInfo" && action != "GetMediaInfo") {
    requests_.push_back({now, action, detail, reply.fault ? reply.fault : kOk, by});
  }
  return reply;
}

// The checks stand in order of precedence: the first refusal that fits is the answer, and it
// leaves playback untouched. An action not known here gets a success without values.
ScriptedTv::Reply ScriptedTv::answerLocked(const std::string& action,
                                           const std::map<std::string, std::string>& arguments, double now,
                                           std::string& detail) {
  const auto argument = [&](const char* name) {
    auto found = arguments.find(name);
    return found == arguments.end() ? std::string() : found->second;
  };
  const bool busy = mode_ == Mode::buffering;
  if (action == "SetAVTransportURI" && manners_.transportUriFault) return {manners_.transportUriFault, {}};
  if (action == "SetAVTransportURI" || action == "Stop") {
    // Stopping comes first, because setMode() writes the anchor when it leaves playing. The
    // pending seek is dropped too, or it would land in the next item.
    setMode(Mode::stopped, now);
    anchor_ = 0;
    anchorAt_ = now;
    pendingTarget_.reset();
    if (action == "SetAVTransportURI") {
      if (!uri_.empty()) previousUri_ = uri_;
      previousTrackAnswers_ = manners_.previousTrackAnswers;
      uri_ = argument("CurrentURI");
      metadata_ = argument("CurrentURIMetaData");
    }
    return {};
  }
  if (action == "Play") {
    // A Play refused here does not set firstPlay_, from which toThePlace() measures. After a Pause
    // at 10 with a limit of 0.5, a Play at 10.3 is refused and one at 10.5 taken.
    if (pauseTakenAt_ && now - *pauseTakenAt_ < manners_.playNotNowAfterPause) return {kNotNow, {}};
    if (!firstPlay_) firstPlay_ = now;
    if (mode_ == Mode::stopped) {
      playFromStoppedAt_ = now;
      anchor_ = 0;
      if (manners_.bufferAfterPlay > 0) {
        setMode(Mode::buffering, now);
        bufferedAt_ = now + manners_.bufferAfterPlay;
        afterBuffering_ = Mode::playing;
      } else {
        // Loading: it says PLAYING, and runs only once it has the media.
        anchorAt_ = now + manners_.loadsFor;
        // Set before setMode(), which reads it: Play at 10 with loadsFor 4 opens the stretch at
        // 14.
        loadedAt_ = anchorAt_;
        setMode(Mode::playing, now);
      }
    } else if (busy) {
      afterBuffering_ = Mode::playing;
    } else {
      // The old place goes back before setMode() logs anchor_ as the new stretch's position.
      if (mode_ == Mode::paused && beforePausedSeek_) {
        anchor_ = *std::exchange(beforePausedSeek_, std::nullopt);
        forgot_ = true;
      }
      if (mode_ == Mode::paused) readsPausedUntil_ = now + manners_.pausedReadAfterPlay;
      setMode(Mode::playing, now);
    }
    return {};
  }
  const bool notReady = playFromStoppedAt_ && now - *playFromStoppedAt_ < manners_.notReadyAfterPlay;
  if (action == "Pause") {
    if (manners_.pauseFault) return {manners_.pauseFault, {}};
    if (notReady) return {manners_.notReadyFault, {}};
    if (busy && manners_.refusesWhileBusy) return {kNotNow, {}};
    if (mode_ == Mode::stopped) return {kNotNow, {}};
    if (busy) {
      afterBuffering_ = Mode::paused;
    } else {
      setMode(Mode::paused, now);
    }
    pauseTakenAt_ = now;
    return {};
  }
  if (action == "Seek") {
    const std::string unit = argument("Unit");
    // Noted before the checks, so that a refused seek shows its target in the log too.
    detail = unit + " " + argument("Target");
    if ((unit == "REL_TIME" && !manners_.takesRelTime) || (unit == "ABS_TIME" && !manners_.takesAbsTime)) {
      return {kUnitNotSupported, {}};
    }
    auto target = clockSeconds(argument("Target"));
    if (!target) return {711, {}};
    if (notReady) return {manners_.notReadyFault, {}};
    if (mode_ == Mode::stopped) return {kNotNow, {}};
    if (busy && manners_.refusesWhileBusy) return {kNotNow, {}};
    if (mode_ == Mode::paused && manners_.refusesSeekWhilePaused) return {kNotNow, {}};
    const bool loading = now < loadedAt_;
    // Answered as a success, but pendingTarget_ stays as it was, so an earlier seek still under
    // way lands all the same.
    if ((busy && manners_.losesSeeksWhileBusy) || loading || manners_.ignoresSeeks) return {};
    pendingTarget_ = *target;
    landsAt_ = now + manners_.seekLag;
    // Without a lag the seek lands within this very call.
    settle(now);
    return {};
  }
  if (action == "GetTransportInfo") {
    // Only this answer is late; state() and the position already follow the playing.
    const bool readsPaused = mode_ == Mode::playing && now < readsPausedUntil_;
    return {0,
            {{"CurrentTransportState", readsPaused ? "PAUSED_PLAYBACK" : stateLocked()},
             {"CurrentTransportStatus", "OK"},
             {"CurrentSpeed", "1"}}};
  }
  if (action == "GetPositionInfo") {
    if (previousTrackAnswers_ > 0) {
      --previousTrackAnswers_;
      const std::string before = clockText(manners_.previousTrackTime);
      return {0,
              {{"Track", "1"},
               {"TrackDuration", "0:05:00"},
               {"TrackURI", previousUri_},
               {"RelTime", before},
               {"AbsTime", before}}};
    }
    // clockText() stops at zero, so place 1 read 3 seconds behind is "0:00:00".
    const std::string time = manners_.noTime ? clockText(0) : clockText(positionAt(now) - manners_.timeBehind);
    return {0,
            {{"Track", "1"},
             {"TrackDuration", manners_.length > 0 ? clockText(manners_.length) : "0:05:00"},
             {"TrackURI", uri_},
             {"RelTime", time},
             {"AbsTime", manners_.absTimeZero ? clockText(0) : time},
             {"RelCount", "2147483647"},
             {"AbsCount", "2147483647"}}};
  }
  if (action == "GetMediaInfo") {
    return {0, {{"NrTracks", uri_.empty() ? "0" : "1"}, {"CurrentURI", uri_}, {"CurrentURIMetaData", metadata_}}};
  }
  return {};
}

std::vector<ScriptedTv::Request> ScriptedTv::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ScriptedTv::Played> ScriptedTv::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

size_t ScriptedTv::count(const std::string& action) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const Request& request) {
    return request.action == action && request.by.empty();
  }));
}

std::string ScriptedTv::state(double now) {
  std::lock_guard lock(mutex_);
  settle(now);
  return stateLocked();
}

double ScriptedTv::position(double now) {
  std::lock_guard lock(mutex_);
  settle(now);
  return positionAt(now);
}

std::optional<double> ScriptedTv::playedAt() const {
  std::lock_guard lock(mutex_);
  return firstPlay_;
}

std::vector<double> ScriptedTv::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

std::optional<double> ScriptedTv::toThePlace(double target, double tolerance, double now) const {
  std::lock_guard lock(mutex_);
  if (!firstPlay_) return std::nullopt;
  for (const auto& stretch : played_) {
    const double to = stretch.to.value_or(now);
    // An empty stretch, such as one stopped while loading, reached no place.
    if (stretch.from < *firstPlay_ || to <= stretch.from) continue;
    if (stretch.position >= target - tolerance) return stretch.from - *firstPlay_;
    // It plays on into the place.
    const double reaches = stretch.from + (target - tolerance - stretch.position);
    // With target 60 and tolerance 2, a stretch from time 10 at place 0 reaches 58 at time 68,
    // which counts only if it was still playing then.
    if (reaches < to) return reaches - *firstPlay_;
  }
  return std::nullopt;
}

double ScriptedTv::playedShort(double target, double tolerance, double now) const {
  std::lock_guard lock(mutex_);
  double total = 0;
  for (const auto& stretch : played_) {
    const double length = std::max(0.0, stretch.to.value_or(now) - stretch.from);
    // The part of the stretch before the place, at most all of it: 10 seconds from place 55
    // towards 58 add 3, from place 0 they add 10.
    total += std::clamp(target - tolerance - stretch.position, 0.0, length);
  }
  return total;
}

double ScriptedTv::pausedFor(double now) const {
  std::lock_guard lock(mutex_);
  // A pause still going on is counted up to `now`; setMode() adds it to paused_ when it ends.
  return paused_ + (pausedSince_ ? now - *pausedSince_ : 0);
}

}  // namespace testsupport
