#include "app/streaming/TvConversation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Answer = TvConversation::Answer;
using Reading = TvConversation::Reading;
using Request = TvConversation::Request;
using Outcome = TvConversation::Outcome;

// One reading per answer: what the record hands over for a fault, an HTTP error or no answer.
TEST(TvConversationTest, EachAnswerCodeHasOneReading) {
  struct Case {
    const char* name;
    Answer answer;
    Reading reading;
  };
  const Case cases[] = {
      {"taken", {}, Reading::done},
      {"taken, with values", {{"CurrentTransportState", "PLAYING"}}, Reading::done},
      {"not now", {{"error", "UPnPError"}, {"errorCode", "701"}}, Reading::notNow},
      {"the unit", {{"error", "UPnPError"}, {"errorCode", "710"}}, Reading::unitRefused},
      {"the target", {{"error", "UPnPError"}, {"errorCode", "711"}}, Reading::unitRefused},
      {"no such action", {{"error", "UPnPError"}, {"errorCode", "602"}}, Reading::actionMissing},
      {"invalid action", {{"error", "UPnPError"}, {"errorCode", "401"}}, Reading::actionMissing},
      {"the type", {{"error", "UPnPError"}, {"errorCode", "714"}}, Reading::typeRefused},
      {"the resource", {{"error", "UPnPError"}, {"errorCode", "716"}}, Reading::typeRefused},
      {"another fault", {{"error", "UPnPError"}, {"errorCode", "501"}}, Reading::refused},
      {"an HTTP error", {{"error", "Internal Server Error"}, {"errorCode", "500"}}, Reading::refused},
      {"no answer at all", {{"error", "Timeout was reached"}}, Reading::lost},
      {"locked", {{"error", "UPnPError"}, {"errorCode", "705"}}, Reading::transitionBusy},
      {"forbidden", {{"error", "UPnPError"}, {"errorCode", "403"}}, Reading::forbidden},
      {"forbidden as an HTTP status", {{"error", "Forbidden"}, {"errorCode", "403"}}, Reading::forbidden},
      // A TV's web server's status is no action code.
      {"an HTTP 401 is no missing action", {{"error", "Unauthorized"}, {"errorCode", "401"}}, Reading::refused},
      {"an HTTP 701 is no not-now", {{"error", "HTTP error"}, {"errorCode", "701"}}, Reading::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TvConversation::read(c.answer), c.reading);
  }
}

// The time is the field that moves: AbsTime where it does, RelTime where AbsTime stands at 0:00:00
// or is a placeholder, the app's own clock where neither moves.
TEST(TvConversationTest, TheTimeIsTheFieldThatMoves) {
  struct Read {
    std::string abs;
    std::string rel;
    double at;
    std::optional<double> position;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    DeviceManners::TimeField learned;
  };
  using Field = DeviceManners::TimeField;
  const Case cases[] = {
      {"both move: AbsTime",
       {{"0:00:05", "0:00:05", 0, 5}, {"0:00:07", "0:00:06", 1, 7}},
       Field::absTime},
      {"AbsTime a placeholder: RelTime",
       {{"NOT_IMPLEMENTED", "0:01:30", 0, 90}, {"NOT_IMPLEMENTED", "0:01:31", 1, 91}},
       Field::relTime},
      {"AbsTime at 0:00:00 while RelTime moves: RelTime",
       {{"0:00:00", "0:00:00", 0, 0}, {"0:00:00", "0:00:04", 1, 4}, {"0:00:00", "0:00:05", 2, 5}},
       Field::relTime},
      // Both stand at 0:00:00 for three seconds of play: the clock from the first of them.
      {"neither moves: the app's clock",
       {{"0:00:00", "0:00:00", 0, 0}, {"0:00:00", "0:00:00", 1, 0}, {"0:00:00", "0:00:00", 3.5, 3.5},
        {"0:00:00", "0:00:00", 5.5, 5.5}},
       Field::none},
      // A TV taken for one without time corrects that as soon as a field moves.
      {"a field moves again: it is the time",
       {{"0:00:00", "0:00:00", 0, 0}, {"0:00:00", "0:00:00", 3.5, 3.5}, {"0:00:09", "0:00:09", 4.5, 9}},
       Field::absTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceManners manners;
    TvConversation conversation;
    for (const auto& read : c.reads) {
      SCOPED_TRACE(read.at);
      auto position = conversation.positionRead(manners, {{"AbsTime", read.abs}, {"RelTime", read.rel}}, true, read.at);
      ASSERT_EQ(position.has_value(), read.position.has_value());
      if (position) {
        EXPECT_DOUBLE_EQ(*position, *read.position);
      }
    }
    EXPECT_EQ(manners.timeField, c.learned);
  }
}

// What was learned of a TV is its own, by UUID, and kept for a renderer made again.
TEST(TvConversationTest, MannersAreKeptByUuid) {
  DeviceManners::forgetAll();
  DeviceManners::of("uuid:a").pauseMissing();
  DeviceManners::of("uuid:a").timeField = DeviceManners::TimeField::relTime;
  EXPECT_FALSE(DeviceManners::of("uuid:a").pauses());
  EXPECT_EQ(DeviceManners::of("uuid:a").timeField, DeviceManners::TimeField::relTime);
  EXPECT_TRUE(DeviceManners::of("uuid:b").pauses());
  EXPECT_EQ(DeviceManners::of("uuid:b").timeField, DeviceManners::TimeField::unknown);
  DeviceManners::forgetAll();
}

// Whether a TV pauses, with the evidence's lifetime: a description's list for its location, a 602
// for the run until another description is read, a 701 for the item.
TEST(TvConversationTest, CannotPauseLastsAsLongAsItsEvidence) {
  DeviceManners manners;
  EXPECT_TRUE(manners.pauses());
  manners.described("http://tv:1/avt.xml", false);
  EXPECT_FALSE(manners.pauses()) << "its description lists no Pause";
  manners.described("http://tv:2/avt.xml", true);
  EXPECT_TRUE(manners.pauses()) << "the description of its new location lists it";
  manners.pauseMissing();
  EXPECT_FALSE(manners.pauses()) << "602";
  manners.described("http://tv:2/avt.xml", std::nullopt);
  EXPECT_FALSE(manners.pauses()) << "the same description read again: the 602 stands";
  manners.described("http://tv:3/avt.xml", std::nullopt);
  EXPECT_TRUE(manners.pauses()) << "another description: the 602 was the old one's";

  TvConversation conversation;
  conversation.cannotPauseItem();
  EXPECT_FALSE(conversation.pauses(manners)) << "701 for as long as it played";
  conversation.newItem();
  EXPECT_TRUE(conversation.pauses(manners)) << "the next item pauses again";
}

// What follows an answer to each command: a lost one goes again (bounded), then the TV's silence is
// named only for a TV that has answered before.
TEST(TvConversationTest, EachCommandsAnswerHasOneVerdict) {
  using Command = TvConversation::Command;
  using Then = TvConversation::Then;
  struct Case {
    const char* name;
    Command command;
    Reading reading;
    int tries;
    double since;
    bool everAnswered;
    bool playing;
    Then then;
  };
  const int last = 1 + TvConversation::kLostRetries;
  const Case cases[] = {
      {"taken", Command::transportUri, Reading::done, 1, 0, true, false, Then::goOn},
      {"the URI lost", Command::transportUri, Reading::lost, 1, 0, true, false, Then::again},
      {"the URI lost at the bound, a TV that answers", Command::transportUri, Reading::lost, last, 0, true, false,
       Then::notAnswering},
      {"the URI lost at the bound, a TV never heard", Command::transportUri, Reading::lost, last, 0, false, false,
       Then::failed},
      {"705", Command::transportUri, Reading::transitionBusy, 1, 0, true, false, Then::stopAndAgain},
      {"705 past its bound", Command::transportUri, Reading::transitionBusy, 1 + TvConversation::kTransitionRetries,
       0, true, false, Then::failed},
      {"714", Command::transportUri, Reading::typeRefused, 1, 0, true, false, Then::typeRefused},
      {"403", Command::transportUri, Reading::forbidden, 1, 0, true, false, Then::forbidden},
      {"the item's Play lost", Command::itemPlay, Reading::lost, 2, 0, true, false, Then::again},
      {"the item's Play refused", Command::itemPlay, Reading::refused, 1, 0, true, false, Then::failed},
      {"a Stop lost", Command::stop, Reading::lost, 1, 0, true, true, Then::again},
      {"a Stop lost at the bound", Command::stop, Reading::lost, last, 0, true, true, Then::dropped},
      {"a volume lost", Command::volume, Reading::lost, 2, 0, true, true, Then::again},
      {"a Pause 602", Command::pause, Reading::actionMissing, 1, 0, true, true, Then::cannotPause},
      {"a Pause 701", Command::pause, Reading::notNow, 1, 0, true, true, Then::againLater},
      {"a Pause 701 for as long as it plays", Command::pause, Reading::notNow, 5, 5, true, true, Then::cannotPauseNow},
      {"a Pause 701 for as long as it stands", Command::pause, Reading::notNow, 5, 5, true, false, Then::dropped},
      {"a Pause refused otherwise", Command::pause, Reading::refused, 1, 0, true, true, Then::dropped},
      {"a Seek lost", Command::seek, Reading::lost, 1, 0, true, true, Then::againLater},
      {"a Seek lost at the bound", Command::seek, Reading::lost, last, 0.5, true, true, Then::dropped},
      {"a Seek 701", Command::seek, Reading::notNow, 3, 1, true, true, Then::againLater},
      {"a Seek 701 past its show time", Command::seek, Reading::notNow, 7, 3, true, true, Then::dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TvConversation::answered(c.command, c.reading, c.tries, c.since, c.everAnswered, c.playing), c.then);
  }
}

// Where the conversation stands, by name: silence is said once and ends with an answer; a stop of
// a TV that holds nothing is another controller's when the TV answered throughout, a restart when
// it was away; the user's seek before the item's Play is answered is where the start goes.
TEST(TvConversationTest, TheStatesAndTheirTransitions) {
  using State = TvConversation::State;
  using Stop = TvConversation::Stop;
  TvConversation conversation;
  conversation.itemSent(72);
  EXPECT_EQ(conversation.state(), State::starting);
  auto sought = conversation.userSought(30, 1);
  EXPECT_EQ(sought.outcome, Outcome::going);
  EXPECT_TRUE(sought.requests.empty()) << "nothing is sent before the item's Play is answered";
  EXPECT_DOUBLE_EQ(conversation.startPlace(), 30);
  conversation.itemPlayAnswered();
  conversation.transportRead("PLAYING");
  EXPECT_EQ(conversation.state(), State::playing);
  EXPECT_FALSE(conversation.silentFor(TvConversation::kSilenceBeforeNotAnswering - 1, true));
  EXPECT_TRUE(conversation.silentFor(TvConversation::kSilenceBeforeNotAnswering, true));
  EXPECT_FALSE(conversation.silentFor(TvConversation::kSilenceBeforeNotAnswering + 5, true)) << "said once";
  EXPECT_EQ(conversation.state(), State::silent);
  EXPECT_TRUE(conversation.answersAgain());
  EXPECT_FALSE(conversation.answersAgain());
  conversation.transportRead("PLAYING");
  conversation.transportRead("STOPPED");
  EXPECT_EQ(conversation.state(), State::ending);
  EXPECT_EQ(conversation.stopRead(false, true, false, false, true), Stop::stoppedElsewhere)
      << "it answered throughout since it last played";
  conversation.pollFailed();
  EXPECT_EQ(conversation.stopRead(false, true, false, false, true), Stop::mediaGone) << "it was away";
  EXPECT_EQ(conversation.stopRead(true, true, false, false, true), Stop::ended);
  EXPECT_EQ(conversation.stopRead(false, true, false, false, false), Stop::otherMedia);
  EXPECT_EQ(conversation.stopRead(false, false, false, true, false), Stop::ended) << "no length to tell";
  conversation.letGo(true);
  EXPECT_EQ(conversation.state(), State::stoppedElsewhere);
  EXPECT_TRUE(conversation.released());
  conversation.transportRead("PLAYING");
  EXPECT_TRUE(conversation.released()) << "nothing more until the next item";
  conversation.itemSent();
  EXPECT_FALSE(conversation.released());
}

// The end of an item is judged with a slow TV's answer times: its last place read is that old.
TEST(TvConversationTest, TheEndOfAnItemOnASlowTvIsItsEnd) {
  EXPECT_FALSE(TvConversation::atTheEnd(90, 100, 0, 0));
  EXPECT_TRUE(TvConversation::atTheEnd(95, 100, 0, 0));
  EXPECT_TRUE(TvConversation::atTheEnd(91, 100, 0, 2)) << "two answers of 2 s";
  EXPECT_TRUE(TvConversation::atTheEnd(95, 0, 100, 0)) << "the TV's length";
  EXPECT_FALSE(TvConversation::atTheEnd(95, 0, 0, 0)) << "no length";
}

// A user's seek that shows nothing in its show time cannot be taken; one that lands late is
// learnt as the TV's seek lag, which lengthens the show time.
TEST(TvConversationTest, AUsersSeekIsJudgedByTheTvsOwnShowTime) {
  DeviceManners manners;
  TvConversation conversation;
  conversation.userSeekTaken(60, 10);
  EXPECT_EQ(conversation.positionAfterUserSeek(manners, 3, 12).outcome, Outcome::none);
  EXPECT_EQ(conversation.positionAfterUserSeek(manners, 64, 14.5).outcome, Outcome::none);
  EXPECT_DOUBLE_EQ(manners.seekLag, 4.5);
  EXPECT_DOUBLE_EQ(TvConversation::showTime(manners), 1.5 * 4.5) << "half as long again as its lag";
  manners.seekLag = 5;
  manners.answerTime = 1;
  EXPECT_DOUBLE_EQ(TvConversation::showTime(manners), 7.5 + 2);
  conversation.userSeekTaken(30, 20);
  EXPECT_EQ(conversation.positionAfterUserSeek(manners, 12, 28).outcome, Outcome::none) << "within its show time";
  EXPECT_EQ(conversation.positionAfterUserSeek(manners, 13, 29.6).outcome, Outcome::cannotSeek);
  EXPECT_EQ(conversation.positionAfterUserSeek(manners, 14, 40).outcome, Outcome::none) << "judged once";
}

// The seek unit is the item's: a 710 on REL_TIME moves this item to ABS_TIME, a new item tries
// REL_TIME again, and ABS_TIME refused too is the end of it.
TEST(TvConversationTest, TheSeekUnitIsTheItems) {
  TvConversation conversation;
  EXPECT_EQ(conversation.seekUnit(), "REL_TIME");
  EXPECT_TRUE(conversation.unitRefused("REL_TIME"));
  EXPECT_EQ(conversation.seekUnit(), "ABS_TIME");
  EXPECT_FALSE(conversation.unitRefused("ABS_TIME"));
  conversation.newItem();
  EXPECT_EQ(conversation.seekUnit(), "REL_TIME");
}

// A start whose first read comes late, already seconds in: it played from 0:00 all that time, so
// it is no other controller's seek: the start holds it and seeks on.
TEST(TvConversationTest, ALateFirstReadIsNoOtherControllersSeek) {
  TvConversation conversation;
  auto begun = conversation.begin(60, 0);
  EXPECT_EQ(begun.requests, (std::vector<Request>{Request::seek, Request::ask}));
  conversation.seekAnswered(Reading::lost, 2.0);
  auto read = conversation.readDuringStart("PLAYING", 4.0, conversation.commands(), 4.1);
  EXPECT_EQ(read.outcome, Outcome::going);
  EXPECT_TRUE(conversation.starting());
  EXPECT_NE(std::find(read.requests.begin(), read.requests.end(), Request::hold), read.requests.end());
}

// A jump the reads go on from is another controller's seek; one they leave again (a TV naming a
// place of the item before for a moment) is not.
TEST(TvConversationTest, AnotherControllersSeekIsAJumpTheReadsGoOnFrom) {
  {
    TvConversation conversation;
    conversation.begin(60, 0);
    conversation.seekAnswered(Reading::done, 0.05);
    conversation.readDuringStart("PLAYING", 0.1, conversation.commands(), 0.2);
    conversation.holdAnswered(Reading::notNow, 0.3);
    auto jump = conversation.readDuringStart("PLAYING", 20.0, conversation.commands(), 0.4);
    EXPECT_EQ(jump.outcome, Outcome::going);
    auto goesOn = conversation.readDuringStart("PLAYING", 21.0, conversation.commands(), 1.5);
    EXPECT_EQ(goesOn.outcome, Outcome::soughtElsewhere);
    EXPECT_FALSE(conversation.starting());
  }
  {
    TvConversation conversation;
    conversation.begin(60, 0);
    conversation.seekAnswered(Reading::done, 0.05);
    conversation.readDuringStart("PLAYING", 30.0, conversation.commands(), 0.2);
    auto back = conversation.readDuringStart("PLAYING", 0.3, conversation.commands(), 0.3);
    EXPECT_EQ(back.outcome, Outcome::going);
    conversation.readDuringStart("PLAYING", 0.5, conversation.commands(), 1.5);
    EXPECT_TRUE(conversation.starting()) << "the place before was no seek of another's";
  }
}

// Another controller's Stop after the TV played is obeyed once it holds a second.
TEST(TvConversationTest, AStopDuringTheStartIsObeyed) {
  TvConversation conversation;
  conversation.begin(60, 0);
  conversation.seekAnswered(Reading::done, 0.05);
  conversation.readDuringStart("PLAYING", 0.1, conversation.commands(), 0.2);
  EXPECT_EQ(conversation.readDuringStart("STOPPED", std::nullopt, conversation.commands(), 0.5).outcome,
            Outcome::going);
  auto stopped = conversation.readDuringStart("STOPPED", std::nullopt, conversation.commands(), 1.6);
  EXPECT_EQ(stopped.outcome, Outcome::stoppedElsewhere);
  EXPECT_TRUE(stopped.requests.empty()) << "nothing more is sent";
}

// Seeks taken while the TV stood at 0:00:00 through the whole start, none of them shown: one still
// loading (gmediarender on a busy machine loses every seek until it runs) is sought once more when
// it runs and judged by that seek; one that ran past 0:00:00 and showed none does not seek.
TEST(TvConversationTest, UnshownSeeksOfATvAtZeroAreJudgedOnceItRuns) {
  const auto has = [](const TvConversation::Next& next, Request request) {
    return std::find(next.requests.begin(), next.requests.end(), request) != next.requests.end();
  };
  // The start: two seeks taken, held paused at `place`; then the hold's time runs out.
  // `playing`: the place it names as it plays, before the hold's pause; `place`: while held.
  const auto heldAt = [&](TvConversation& conversation, double place, std::optional<double> playing = std::nullopt) {
    conversation.begin(60, 0);
    conversation.seekAnswered(Reading::done, 0.05);
    EXPECT_TRUE(
        has(conversation.readDuringStart("PLAYING", playing.value_or(place), conversation.commands(), 0.1), Request::hold));
    conversation.holdAnswered(Reading::done, 0.2);
    // Sought again soon while it may be loading, else after the seek's show time.
    const bool soon = has(conversation.readDuringStart("PAUSED_PLAYBACK", place, conversation.commands(), 0.5), Request::seek);
    EXPECT_EQ(soon, playing.value_or(place) == 0);
    if (!soon) {
      EXPECT_TRUE(has(conversation.readDuringStart("PAUSED_PLAYBACK", place, conversation.commands(), 3.2), Request::seek));
    }
    conversation.seekAnswered(Reading::done, soon ? 0.55 : 3.25);
    return conversation.readDuringStart("PAUSED_PLAYBACK", place, conversation.commands(), 6.5);
  };
  {
    SCOPED_TRACE("still loading: its seek once it runs lands");
    TvConversation conversation;
    auto limit = heldAt(conversation, 0);
    EXPECT_EQ(limit.outcome, Outcome::playsOn);
    EXPECT_TRUE(has(limit, Request::play));
    EXPECT_TRUE(conversation.watching());
    EXPECT_TRUE(conversation.positionWhileWatched(0.4, 7).requests.empty()) << "0:00:00 and the answer's age";
    auto runs = conversation.positionWhileWatched(2, 9);
    EXPECT_TRUE(has(runs, Request::seek));
    EXPECT_EQ(runs.seekTarget, 60);
    EXPECT_EQ(conversation.positionWhileWatched(61, 9.5).outcome, Outcome::there);
    EXPECT_FALSE(conversation.watching());
  }
  {
    SCOPED_TRACE("still loading, and its seek once it runs shows nothing either");
    TvConversation conversation;
    heldAt(conversation, 0);
    EXPECT_TRUE(has(conversation.positionWhileWatched(2, 9), Request::seek));
    EXPECT_EQ(conversation.positionWhileWatched(3, 10).outcome, Outcome::none) << "within the seek's show time";
    auto judged = conversation.positionWhileWatched(5.2, 12.1);
    EXPECT_EQ(judged.outcome, Outcome::cannotSeek);
    EXPECT_TRUE(judged.requests.empty());
    EXPECT_FALSE(conversation.watching());
  }
  {
    // gmediarender names a place while paused that it does not play from.
    SCOPED_TRACE("a place past 0:00:00 named only while held: judged once it runs");
    TvConversation conversation;
    EXPECT_EQ(heldAt(conversation, 1, 0).outcome, Outcome::playsOn);
    EXPECT_TRUE(conversation.watching());
  }
  {
    SCOPED_TRACE("ran past 0:00:00 and showed no seek: it does not seek this item");
    TvConversation conversation;
    auto limit = heldAt(conversation, 1);
    EXPECT_EQ(limit.outcome, Outcome::cannotSeek);
    EXPECT_FALSE(conversation.watching());
  }
}

}  // namespace
