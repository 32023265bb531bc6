#include "app/streaming/TvConversation.h"

#include "app/model/Util.h"
#include "app/streaming/PeerQuirks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <unordered_map>

namespace {

std::unordered_map<std::string, DeviceManners>& mannersByUuid() {
  static std::unordered_map<std::string, DeviceManners> manners;
  return manners;
}

std::optional<double> timeOf(const TvConversation::Answer& answer, const char* name) {
  auto found = answer.find(name);
  if (found == answer.end() || PeerQuirks::matches(PeerRule::relTimeForAbsTime, found->second)) return std::nullopt;
  const double seconds = parseTimeString(found->second);
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace

DeviceManners& DeviceManners::of(const std::string& uuid) {
  return mannersByUuid()[uuid];
}

void DeviceManners::forgetAll() {
  mannersByUuid().clear();
}

void DeviceManners::described(const std::string& location, std::optional<bool> listsPause) {
  if (location != describedAt_) pauseMissing_ = false;
  describedAt_ = location;
  listsPause_ = listsPause;
}

// Answer codes of the AVTransport service: 701 the transition is not available now; 705 the
// transport is locked (another transition under way); 710 the seek mode (unit) is not supported,
// 711 the target is not valid; 602 the action is optional and not implemented, 401 invalid action
// (an older TV's word for the same); 714 the MIME type is not supported, 716 the resource is not
// found. The record hands over a SOAP fault's code with "error" "UPnPError", an HTTP status with
// "error" naming the failure, and a request that got no answer (time-out, refused connection) with
// "error" alone. An HTTP status is no action code: a TV's web server answers 401 or 501 for reasons
// of its own.
TvConversation::Reading TvConversation::read(const Answer& answer) {
  const auto code = answer.find("errorCode");
  const auto error = answer.find("error");
  if (code == answer.end()) return error != answer.end() ? Reading::lost : Reading::done;
  const std::string& value = code->second;
  if (value == "403") return Reading::forbidden;
  const bool actionCode = error == answer.end() || error->second == "UPnPError";
  if (!actionCode) return Reading::refused;
  if (value == "701") return Reading::notNow;
  if (value == "705") return Reading::transitionBusy;
  if (value == "710" || value == "711") return Reading::unitRefused;
  if (value == "602" || value == "401") return Reading::actionMissing;
  if (value == "714" || value == "716") return Reading::typeRefused;
  return Reading::refused;
}

TvConversation::Then TvConversation::answered(Command command, Reading reading, int tries, double since,
                                              bool everAnswered, bool playing) {
  if (reading == Reading::done) return Then::goOn;
  if (reading == Reading::lost) {
    // It may or may not have taken it: every kind goes again, a bounded number of times, before
    // anything is said. A seek goes after a moment (the device may be taking the one before).
    if (tries <= kLostRetries) return command == Command::seek ? Then::againLater : Then::again;
    const bool theItems = command == Command::transportUri || command == Command::itemPlay || command == Command::play;
    if (!theItems) return Then::dropped;
    // Silence from a TV that has answered is the TV's; only one that never answered points at
    // the network.
    return everAnswered ? Then::notAnswering : Then::failed;
  }
  switch (command) {
    case Command::transportUri:
      if (reading == Reading::transitionBusy) return tries <= kTransitionRetries ? Then::stopAndAgain : Then::failed;
      if (reading == Reading::typeRefused) return Then::typeRefused;
      if (reading == Reading::forbidden) return Then::forbidden;
      return Then::failed;
    case Command::itemPlay:
    case Command::play:
      return Then::failed;
    case Command::pause:
      if (reading == Reading::actionMissing) return Then::cannotPause;
      if (reading != Reading::notNow) return Then::dropped;
      // Not now: again once it can; a device that says so for as long as it plays does not pause
      // this item.
      if (since < kPauseNotNowForEver) return Then::againLater;
      return playing ? Then::cannotPauseNow : Then::dropped;
    case Command::seek:
      return reading == Reading::notNow && since < kSeekShowTime ? Then::againLater : Then::dropped;
    case Command::stop:
    case Command::volume:
      return Then::dropped;
  }
  return Then::dropped;
}

std::optional<double> TvConversation::startTarget() const {
  if (!start_) return std::nullopt;
  return start_->target;
}

void TvConversation::seekNow(Next& next) {
  auto& start = *start_;
  start.seekInFlight = true;
  start.seekWanted = false;
  start.seekTakenAt.reset();
  start.shownState.reset();
  start.shownPosition.reset();
  next.seekTarget = start.target;
  next.requests.push_back(Request::seek);
}

TvConversation::Next TvConversation::begin(double target, double now) {
  Next next = end(false, false, now);
  start_ = Start{.target = target, .began = now};
  // It starts from stopped: where it stands before it plays is 0:00.
  start_->lastPosition = 0.0;
  start_->lastPositionAt = now;
  seekNow(next);
  next.requests.push_back(Request::ask);
  next.outcome = Outcome::going;
  return next;
}

TvConversation::Next TvConversation::seekAnswered(Reading reading, double now) {
  Next next;
  if (!starting()) return next;
  auto& start = *start_;
  start.seekInFlight = false;
  switch (reading) {
    case Reading::done:
      start.seekTakenAt = now;
      ++start.seeksTaken;
      return next;
    case Reading::lost:
      // It may or may not have taken it: it goes again, a bounded number of times.
      if (++start.lostSeeks <= kLostRetries) {
        next.log.push_back("did not answer the seek to the start position: sought again");
        seekNow(next);
        return next;
      }
      [[fallthrough]];
    case Reading::actionMissing:
    case Reading::typeRefused:
    case Reading::transitionBusy:
    case Reading::forbidden:
    case Reading::refused:
      // Refused right after Play, before the device has shown that it plays the item: not yet
      // (Kodi answers 501 until its player is open). Again once it plays, a bounded number of times.
      if (!start.loaded && ++start.notReadySeeks <= kNotReadyRetries) {
        next.log.push_back("refuses the seek to the start position before it plays: sought again once it does");
        start.seekWanted = true;
        start.notNowState = start.lastState;
        start.notNowAt = now;
        return next;
      }
      [[fallthrough]];
    case Reading::unitRefused:
      next = end(true, false, now);
      next.log.insert(next.log.begin(), "refuses the seek to the start position: it plays from where it is");
      next.outcome = Outcome::playsOn;
      return next;
    case Reading::notNow:
      start.seekWanted = true;
      start.notNowState = start.lastState;
      start.notNowAt = now;
      // Refused while our hold pauses it: the hold is in the way. It plays on and is sought as it
      // plays.
      if (start.lastState == "PAUSED_PLAYBACK" && start.hold == Hold::held && start.resume) {
        next.log.push_back("takes no seek while paused: it plays on while it is sought");
        start.hold = Hold::cannot;
        ++start.commands;
        start.ownPlayAt = now;
        next.requests.push_back(Request::play);
      }
      return next;
  }
  return next;
}

TvConversation::Next TvConversation::holdAnswered(Reading reading, double now) {
  Next next;
  if (!start_ || start_->hold != Hold::pausing) return next;
  auto& start = *start_;
  // Refused by any code before the device has shown that it plays the item: not yet.
  const bool notYet = reading != Reading::done && !start.loaded && ++start.notReadyHolds <= kNotReadyRetries;
  if (reading == Reading::done) {
    start.hold = Hold::held;
  } else if (reading == Reading::notNow || reading == Reading::lost || notYet) {
    start.hold = Hold::none;
    start.pauseNotNowAt = now;
  } else {
    // It plays on while it is sought.
    start.hold = Hold::cannot;
  }
  return next;
}

TvConversation::Next TvConversation::startPlayAnswered(Reading reading, double now) {
  Next next;
  if (reading == Reading::done) {
    // Reads behind the Play's answer tell of the device after it: its time to show counts from here.
    if (start_ && start_->ownPlayAt) start_->ownPlayAt = now;
    return next;
  }
  if (reading == Reading::notNow || reading == Reading::lost) {
    // Not now: the same Play again once the device can take it (the renderer's next read). Until
    // then the hold still pauses the device: its PAUSED is ours, and a start that ends meanwhile
    // plays it on.
    if (start_) {
      start_->playNotNowAt = now;
      start_->ownPlayAt.reset();
      if (start_->resume) start_->hold = Hold::held;
      next.requests.push_back(Request::askLater);
    } else {
      next.requests.push_back(Request::play);
    }
    return next;
  }
  next.outcome = Outcome::playRefused;
  return next;
}

void TvConversation::userPaused() {
  if (start_) start_->resume = false;
}

void TvConversation::userPlayed() {
  if (start_) start_->resume = true;
}

TvConversation::Next TvConversation::userSought(double seconds, double now) {
  Next next;
  if (state_ == State::starting && !playAnswered_ && !start_) {
    // Before the item's Play is answered the TV may not take a seek (it is stopped): the user's
    // place is where the start goes.
    startPlace_ = seconds;
    next.log.push_back(fmt::format("the start goes to {} once the item plays", seconds));
    next.outcome = Outcome::going;
    return next;
  }
  if (starting() && !start_->firstPlaying) {
    // Before the device first plays, the user's place is the start's: sought (and held) as the
    // start would be, so that none of the start is heard.
    auto& start = *start_;
    start.target = seconds;
    start.unshownSeeks = 0;
    next.log.push_back(fmt::format("the start goes to {} now", seconds));
    if (start.seekInFlight) {
      start.seekWanted = true;
      start.notNowState.clear();
    } else {
      seekNow(next);
    }
    next.outcome = Outcome::going;
    return next;
  }
  // The user's place replaces the start position; a start held paused plays on from there once the
  // seek has gone (the device's actions go out in order).
  return end(true, false, now);
}

bool TvConversation::holdsDevice() const {
  return start_ && start_->resume && (start_->hold == Hold::held || start_->hold == Hold::pausing);
}

bool TvConversation::ownPlayShowing(double now) const {
  return start_ && start_->ownPlayAt && now - *start_->ownPlayAt < kOwnPlayShows;
}

bool TvConversation::pauseIsOurs() const {
  return start_ && (start_->hold == Hold::held || start_->hold == Hold::pausing);
}

TvConversation::Next TvConversation::end(bool playOn, bool watch, double now) {
  Next next;
  const bool release = playOn && holdsDevice();
  const std::optional<double> target = startTarget();
  start_.reset();
  if (watch && target) {
    start_ = Start{.target = *target, .phase = Phase::watching, .watchUntil = now + kStartLoadLimit};
  }
  if (release) {
    next.log.push_back("plays on after the start's hold");
    next.requests.push_back(Request::play);
  }
  return next;
}

TvConversation::Next TvConversation::positionWhileWatched(double seconds, double now) {
  Next next;
  if (!watching()) return next;
  // Position answers come only while the device reports PLAYING. Some devices say PLAYING at once
  // and stay at 0:00:00 until they run, ignoring every seek until then: the first position past
  // 0:00:00 tells whether the start position was taken.
  const double target = start_->target;
  if (seconds >= target - kStartPositionTolerance || now > start_->watchUntil) {
    end(false, false, now);
    next.outcome = Outcome::there;
  } else if (start_->judgesSeek) {
    // A whole second named: a device still loading reads 0:00:00 (and the answer's age on top).
    if (seconds < 1) return next;
    // It runs now: sought once more; what that seek shows in its show time tells.
    if (!start_->resoughtAt) {
      next.log.push_back(fmt::format("runs at {} instead of {}: seek again", seconds, target));
      start_->resoughtAt = now;
      next.seekTarget = target;
      next.requests.push_back(Request::seek);
      next.outcome = Outcome::playsOn;
    } else if (now - *start_->resoughtAt >= kSeekShowTime) {
      next.log.push_back(fmt::format("still plays at {} instead of {}: it plays on where it is", seconds, target));
      end(false, false, now);
      next.outcome = Outcome::cannotSeek;
    }
  } else if (seconds > 0) {
    next.log.push_back(fmt::format("plays at {} instead of {}: seek again", seconds, target));
    end(false, false, now);
    next.seekTarget = target;
    next.requests.push_back(Request::seek);
    next.outcome = Outcome::playsOn;
  }
  return next;
}

TvConversation::Next TvConversation::readDuringStart(const std::string& state, std::optional<double> position,
                                                     int commands, double now) {
  Next next;
  if (!starting()) return next;
  auto& start = *start_;
  next.outcome = Outcome::going;
  // Asked before a Play or Pause of the start went out, it tells of the device before it: a pause
  // of our own would be taken for another controller's.
  if (commands != start.commands) {
    next.requests.push_back(Request::askLater);
    return next;
  }
  const bool playing = state == "PLAYING";
  const bool paused = state == "PAUSED_PLAYBACK";
  start.lastState = state;
  if (start.firstPlaying ? now - *start.firstPlaying > kStartHoldLimit : now - start.began > kStartLoadLimit) {
    const double target = start.target;
    // Seeks it took, none of which showed: it does not seek this item, and the poll does not try.
    // One that stood at 0:00:00 all along may still be loading (gmediarender on a busy machine
    // loses every seek until it runs): the poll seeks it once more when it runs, and judges then.
    const bool unshown = start.seeksTaken >= 2 && !start.seekShown && start.firstPlaying;
    const bool cannotSeek = unshown && start.ranPastZero;
    next = end(true, !cannotSeek, now);
    if (unshown && !cannotSeek && start_) start_->judgesSeek = true;
    next.log.insert(next.log.begin(),
                    fmt::format("is not at the start position {} in time: it plays on from where it is", target));
    next.outcome = cannotSeek ? Outcome::cannotSeek : Outcome::playsOn;
    return next;
  }
  // A Play of the start refused with 701 goes again once the device can take it.
  if (start.playNotNowAt && now - *start.playNotNowAt >= kNotNowRetry) {
    start.playNotNowAt.reset();
    ++start.commands;
    start.ownPlayAt = now;
    next.requests.push_back(Request::play);
    next.requests.push_back(Request::askLater);
    return next;
  }
  // Another controller's (or the remote's) Stop after the device played: obeyed.
  if (state == "STOPPED" || state == "NO_MEDIA_PRESENT") {
    if (start.firstPlaying) {
      if (!start.stoppedSince) start.stoppedSince = now;
      if (now - *start.stoppedSince >= kStoppedDuringStart) {
        next.log.push_back("was stopped by another controller during its start: it stays so");
        end(false, false, now);
        next.outcome = Outcome::stoppedElsewhere;
        return next;
      }
    }
  } else {
    start.stoppedSince.reset();
  }
  // The first read after a seek's answer is what the seek must change to show.
  if (start.seekTakenAt && !start.shownState) {
    start.shownState = state;
    start.shownPosition = position;
    start.shownAt = now;
  }
  if (!playing && !paused) {
    // Buffering, or a state the poll judges: nothing is heard and nothing is sent meanwhile.
    start.sawBusy = start.sawBusy || state == "TRANSITIONING";
    next.requests.push_back(Request::askLater);
    return next;
  }
  if (playing && !start.firstPlaying) start.firstPlaying = now;
  if (start.sawBusy) start.loaded = true;
  if (!position) {
    next.requests.push_back(Request::askLater);
    return next;
  }
  // Read while it plays: gmediarender names a seek's target while paused and then plays from
  // where it was.
  if (playing && *position >= 1) start.ranPastZero = true;
  // The read before this one: a seek of another controller is a jump between two of our reads
  // larger than playing explains (the time between them and a slack). A late first read is no jump:
  // the device played from 0:00 all that time.
  const double from = start.lastPosition.value_or(0);
  const double between = now - start.lastPositionAt;
  // (A seek of ours lands at the start position, which is judged first.)
  const bool jumped = start.lastPosition && *position > from + between + kPositionSlack;
  start.lastPosition = position;
  start.lastPositionAt = now;
  start.lastPositionState = state;

  // Our own Play may take a moment to show: the first PAUSED read after it is no other's pause.
  if (playing) start.ownPlayAt.reset();
  if (paused && ownPlayShowing(now)) {
    next.requests.push_back(Request::askLater);
    return next;
  }
  if (paused && start.resume && (start.hold == Hold::none || start.hold == Hold::cannot)) {
    next.log.push_back("was paused by another controller during its start: it stays so");
    end(false, false, now);
    next.outcome = Outcome::pausedElsewhere;
    return next;
  }
  const double seconds = *position;
  // Playing on from 0:00:00, it has the media.
  if (playing && seconds > 0) start.loaded = true;
  if (seconds >= start.target - kStartPositionTolerance) {
    start.loaded = true;
    if (paused) {
      if (!start.resume) {
        next.log.push_back(fmt::format("is at the start position {}, paused by the user", start.target));
        end(false, false, now);
        next.outcome = Outcome::pausedByUser;
        return next;
      }
      if (start.playNotNowAt) {
        // Its Play was refused (701): it goes again once the device can take it.
        next.requests.push_back(Request::askLater);
        return next;
      }
      // Some devices read the target while paused and then play from where they were: it is asked
      // again once it plays.
      next.log.push_back(fmt::format("is at the start position {}: it plays on", start.target));
      start.phase = Phase::verifying;
      start.placeRead = seconds;
      start.hold = Hold::none;
      ++start.commands;
      start.ownPlayAt = now;
      next.requests.push_back(Request::play);
      next.requests.push_back(Request::askLater);
      return next;
    }
    if (start.phase == Phase::verifying && seconds < start.placeRead + kPlayedOnFromStart) {
      next.requests.push_back(Request::askLater);
      return next;
    }
    next.log.push_back(fmt::format("plays at the start position {}", start.target));
    const bool watch = start.phase == Phase::seeking;
    end(false, watch, now);
    next.outcome = Outcome::there;
    return next;
  }
  // Short of the start, and it jumped there by no seek of ours: another controller sought it, or
  // the device names a place of the item before for a moment. A jump that the next reads go on
  // from, for a while, is another controller's.
  if (start.jump) {
    const auto& jump = *start.jump;
    const double expected = jump.place + (jump.playing && playing ? now - jump.at : 0);
    if (std::abs(seconds - expected) > kPositionSlack) {
      start.jump.reset();
    } else if (now - jump.at < kJumpStands) {
      next.requests.push_back(Request::askLater);
      return next;
    }
  } else if (jumped) {
    start.jump = Start::Jump{.place = seconds, .at = now, .playing = playing};
    next.requests.push_back(Request::askLater);
    return next;
  }
  if (start.jump) {
    next = end(true, false, now);
    next.log.insert(next.log.begin(),
                    fmt::format("was sought to {} by another controller during its start: it stays there", seconds));
    next.outcome = Outcome::soughtElsewhere;
    return next;
  }
  if (start.phase == Phase::verifying) {
    next.log.push_back(fmt::format("plays at {} after it stood at the start position: seek again", seconds));
    start.phase = Phase::seeking;
    start.seekTakenAt.reset();
    if (!start.seekInFlight) {
      start.seekWanted = true;
      start.notNowState.clear();
    }
  }
  if (playing && start.hold == Hold::held) start.hold = Hold::none;  // it plays again of itself
  // Held also once the user paused: it stays paused, and none of the start is heard.
  if (playing && start.hold == Hold::none && (!start.pauseNotNowAt || now - *start.pauseNotNowAt >= kNotNowRetry)) {
    start.hold = Hold::pausing;
    ++start.commands;
    next.requests.push_back(Request::hold);
  }
  bool due = false;
  if (start.seekInFlight) {
    due = false;
  } else if (start.seekWanted) {
    due = state != start.notNowState || now - start.notNowAt >= kNotNowRetry;
  } else if (start.seekTakenAt) {
    // A position that moved by more than playing explains, or a state other than the hold's own
    // pause, shows that the device acted on the seek: it missed.
    const double waited = now - *start.seekTakenAt;
    const bool holdsOwnPause = paused && start.shownState == "PLAYING" && start.hold != Hold::none;
    const bool stateShown = start.shownState && *start.shownState != state && !holdsOwnPause;
    bool moved = false;
    if (start.shownPosition) {
      const double shownFrom = *start.shownPosition;
      const double ranOn = start.shownState == "PLAYING" ? now - start.shownAt : 0;
      moved = seconds < shownFrom - kPositionSlack || seconds > shownFrom + ranOn + kPositionSlack;
    }
    if (moved) start.loaded = true;
    if (moved || stateShown) start.seekShown = true;
    const bool stillLoading = !start.loaded && now - start.began <= kLoadingSeekWindow &&
                              waited >= kLoadingSeekRetry * (1 << std::min(start.loadingSeeks, 4));
    due = stateShown || moved || stillLoading || waited >= kSeekShowTime;
    if (due && !stateShown && !moved && waited < kSeekShowTime) ++start.loadingSeeks;
    // Taken and shown nothing in its whole show time, twice, on a device that has the media: it
    // does not seek this item. It plays on where it is.
    if (due && !stateShown && !moved && waited >= kSeekShowTime && start.loaded && ++start.unshownSeeks >= 2) {
      next.log.push_back("took two seeks and showed neither: it plays on where it is");
      auto ended = end(true, false, now);
      next.requests.insert(next.requests.end(), ended.requests.begin(), ended.requests.end());
      next.outcome = Outcome::cannotSeek;
      return next;
    }
  } else {
    due = true;
  }
  if (due) {
    next.log.push_back(fmt::format("is at {} instead of {}: seek again", seconds, start.target));
    seekNow(next);
  }
  next.requests.push_back(Request::askLater);
  return next;
}

void TvConversation::newItem() {
  seekUnit_ = "REL_TIME";
  pauseRefusedForItem_ = false;
  userSeek_.reset();
  placeUnknown();
  playing_ = false;
  noTimeSince_.reset();
  lastAbs_.reset();
  lastRel_.reset();
}

void TvConversation::itemSent(double place) {
  state_ = State::starting;
  startPlace_ = place;
  playAnswered_ = false;
  answeredThroughout_ = true;
}

void TvConversation::transportRead(const std::string& transportState) {
  if (released()) return;
  if (transportState == "PLAYING") {
    state_ = State::playing;
    answeredThroughout_ = true;
  } else if (transportState == "PAUSED_PLAYBACK") {
    state_ = State::paused;
    answeredThroughout_ = true;
  } else if ((transportState == "STOPPED" || transportState == "NO_MEDIA_PRESENT") &&
             (state_ == State::playing || state_ == State::paused)) {
    state_ = State::ending;
  }
}

bool TvConversation::silentFor(double unanswered, bool underWay) {
  if (state_ == State::silent || released() || !underWay || unanswered < kSilenceBeforeNotAnswering) return false;
  state_ = State::silent;
  answeredThroughout_ = false;
  return true;
}

bool TvConversation::answersAgain() {
  if (state_ != State::silent) return false;
  state_ = State::starting;
  return true;
}

TvConversation::Stop TvConversation::stopRead(bool atTheEnd, bool lengthKnown, bool cannotSay, bool holdsOurs,
                                              bool holdsNothing) {
  if (atTheEnd) return Stop::ended;
  // Still the item, well before its end: the TV's remote or another controller stopped it.
  // Without a length to tell, the stop is the end.
  if (cannotSay || holdsOurs) return lengthKnown ? Stop::stoppedElsewhere : Stop::ended;
  if (!holdsNothing) return Stop::otherMedia;
  // Nothing held: a TV that answered every poll was stopped and forgets its media on a Stop;
  // one that was away for a moment was restarted.
  return answeredThroughout_ ? Stop::stoppedElsewhere : Stop::mediaGone;
}

bool TvConversation::atTheEnd(double reached, double itemLength, double trackLength, double answerTime) {
  const double tolerance = kEndTolerance + 2 * std::max(0.0, answerTime);
  const auto nearTheEnd = [&](double length) {
    return std::isfinite(length) && length > 0 && reached >= length - tolerance;
  };
  return nearTheEnd(itemLength) || nearTheEnd(trackLength);
}

void TvConversation::letGo(bool stoppedElsewhere) {
  state_ = stoppedElsewhere ? State::stoppedElsewhere : State::letGo;
}

void TvConversation::userSeekTaken(double seconds, double now) {
  userSeek_ = UserSeek{.target = seconds, .at = now};
}

double TvConversation::showTime(const DeviceManners& manners) {
  return std::max(kUserSeekShowTime, 1.5 * manners.seekLag) + 2 * manners.answerTime;
}

TvConversation::Next TvConversation::positionAfterUserSeek(DeviceManners& manners, double seconds, double now) {
  Next next;
  if (!userSeek_ || starting()) return next;
  const auto seek = *userSeek_;
  const double since = now - seek.at;
  // At the place, or played on from it (a seek may land a little early, at a key frame).
  if (seconds >= seek.target - kStartPositionTolerance && seconds <= seek.target + since + kPositionSlack) {
    // What this TV's seeks take to show, the longest seen (within reason: a stall is no lag).
    constexpr double kLongestLag = 10.0;
    manners.seekLag = std::max(manners.seekLag, std::min(since, kLongestLag));
    userSeek_.reset();
    return next;
  }
  if (since < showTime(manners)) return next;
  userSeek_.reset();
  next.log.push_back(fmt::format("showed nothing of the seek to {:.0f} in {:.1f} s: it cannot seek this item",
                                 seek.target, since));
  next.outcome = Outcome::cannotSeek;
  return next;
}

bool TvConversation::unitRefused(const std::string& unit) {
  if (unit != "REL_TIME") return false;
  // Devices that count time from the start of the media only take absolute targets: this item's
  // seeks go so. The next item tries REL_TIME again (a TV may refuse it for one kind of stream).
  seekUnit_ = "ABS_TIME";
  return true;
}

std::optional<std::string> TvConversation::seekTarget(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 3600.0 * 1e6) return std::nullopt;
  // The nearest whole second: 59.94 is 00:01:00, where the time shown stands.
  auto whole = static_cast<int64_t>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(whole / 3600),
                static_cast<int>(whole % 3600 / 60), static_cast<int>(whole % 60));
  return std::string(text);
}

bool TvConversation::namesNoTime(const Answer& answer) {
  const auto absolute = timeOf(answer, "AbsTime");
  const auto relative = timeOf(answer, "RelTime");
  return (!absolute || *absolute == 0) && (!relative || *relative == 0);
}

std::optional<double> TvConversation::positionRead(DeviceManners& manners, const Answer& answer, bool playing,
                                                   double now, double age) {
  using Field = DeviceManners::TimeField;
  const auto absolute = timeOf(answer, "AbsTime");
  const auto relative = timeOf(answer, "RelTime");
  const bool absMoved = absolute && lastAbs_ && *absolute != *lastAbs_;
  const bool relMoved = relative && lastRel_ && *relative != *lastRel_;
  lastAbs_ = absolute;
  lastRel_ = relative;
  // A field that moves corrects what was learned.
  if (absMoved && *absolute > 0) {
    manners.timeField = Field::absTime;
  } else if (relMoved && *relative > 0 && (!absolute || *absolute == 0)) {
    manners.timeField = Field::relTime;
  } else if (manners.timeField == Field::unknown || manners.timeField == Field::absTime) {
    // AbsTime at 0:00:00 beside a RelTime that is not: RelTime is the time.
    if (absolute && *absolute == 0 && relative && *relative > 0) manners.timeField = Field::relTime;
  }
  std::optional<double> seconds;
  switch (manners.timeField) {
    case Field::relTime:
      seconds = relative ? relative : absolute;
      break;
    case Field::none:
      break;
    case Field::unknown:
    case Field::absTime:
      // AbsTime, or RelTime when AbsTime is a placeholder (the answer's own rule).
      seconds = PeerQuirks::position(answer);
      break;
  }
  const bool noTime = (!absolute || *absolute == 0) && (!relative || *relative == 0);
  // Counted while it plays or is held: a TV held paused at its start names 0:00:00 as well.
  if (noTime && (!place_ || manners.timeField == Field::none || *place_ == 0 || !seconds)) {
    if (!noTimeSince_) noTimeSince_ = now;
    if (manners.timeField != Field::none && now - *noTimeSince_ >= kNoTimeAfter) {
      manners.timeField = Field::none;
      // It has played from 0:00 since it first named that time.
      place_ = 0.0;
      placeAt_ = *noTimeSince_;
      playing_ = playing;
    }
  } else if (!noTime) {
    noTimeSince_.reset();
  }
  if (manners.timeField == Field::none && noTime) {
    // The app's own clock, from where the TV stood when it began to play.
    if (!place_) {
      place_ = 0.0;
      placeAt_ = now;
    }
    const double clock = clockPosition(*place_, placeAt_, playing_ && playing, now);
    moving_ = true;
    place_ = clock;
    placeAt_ = now;
    playing_ = playing;
    return clock;
  }
  if (!seconds) return std::nullopt;
  // A slow TV named its time somewhere within the question's round trip: the middle of it.
  if (playing && age > 0) *seconds += age / 2;
  // The clock runs between answers only for a TV whose time was seen to move.
  moving_ = place_ && playing_ && playing && *seconds != *place_;
  place_ = seconds;
  placeAt_ = now;
  playing_ = playing;
  return seconds;
}

void TvConversation::placeUnknown() {
  place_.reset();
  moving_ = false;
}

void TvConversation::soughtTo(double seconds, double now) {
  moving_ = true;
  place_ = seconds;
  placeAt_ = now;
}

void TvConversation::playingChanged(bool playing, double now) {
  if (place_ && moving_) {
    place_ = clockPosition(*place_, placeAt_, playing_, now);
    placeAt_ = now;
  }
  playing_ = playing;
}

std::optional<double> TvConversation::shownAt(double now) const {
  if (!place_ || !moving_) return std::nullopt;
  return clockPosition(*place_, placeAt_, playing_, now);
}

std::optional<double> TvConversation::clockShows(double now, std::optional<double> playingAnswerAt) const {
  if (!playingAnswerAt || now - *playingAnswerAt > kClockWithoutAnswer) return std::nullopt;
  return shownAt(now);
}

bool TvConversation::showsPlace(double seconds, std::optional<double> shown, bool playing) const {
  if (auto target = startTarget(); target && seconds < *target - kStartPositionTolerance) return false;
  return !(playing && shown && seconds < *shown && *shown - seconds < kShownStepBack);
}

double TvConversation::untilTheNextTurn(double shown) {
  constexpr double kPastTheTurn = 0.01;
  return std::floor(shown) + 1 - shown + kPastTheTurn;
}

double TvConversation::clockPosition(double place, double at, bool playing, double now) {
  return playing ? place + std::max(0.0, now - at) : place;
}
