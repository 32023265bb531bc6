/*
 * Runs a table of quirk cases through PeerQuirks and checks that the cases and the app's own quirk
 * table cover each other. Each case holds a rule, the text of the row it stands for, and the
 * fields a peer would send. The helper turns what PeerQuirks says into a string, so that
 * positions, volumes and plain matches can share one expected column. After the cases, the test
 * walks PeerQuirks::table() and looks for a case with the same rule and text, so a new row needs a
 * new case.
 */
#include "app/streaming/PeerQuirks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

namespace {

using Fields = std::map<std::string, std::string>;

// What the app makes of a peer's text under `rule`, as one comparable word or number.
std::string outcome(PeerRule rule, const Fields& fields) {
  std::ostringstream out;
  switch (rule) {
    case PeerRule::relTimeForAbsTime:
    case PeerRule::positionFraction:
      if (auto seconds = PeerQuirks::position(fields)) {
        out << *seconds;
        return out.str();
      }
      return "none";
    case PeerRule::volumeRead:
      // The at() call throws when the field is absent, so a volumeRead case must carry
      // CurrentVolume.
      if (auto volume = PeerQuirks::volume(fields.at("CurrentVolume"))) return std::to_string(*volume);
      return "none";
    default:
      // Only the value is handed over, not the field's name, and only the first in key order, so
      // these cases need exactly one field.
      return PeerQuirks::matches(rule, fields.begin()->second) ? "matches" : "no match";
  }
}

// One case or more per row of the table (named by the row's text), with the near misses that the
// row must not catch; a row without a case fails here.
TEST(PeerQuirksTest, EveryRowHoldsForWhatPeersSend) {
  struct Case {
    PeerRule rule;
    std::string_view row;
    Fields fields;
    std::string expected;
  };
  // RelTime counts only when AbsTime says NOT_IMPLEMENTED; with AbsTime absent the result is none.
  // 1:02:03.5 gives 3600 + 120 + 3.5 = 3723.5 seconds. A volume of 36.6 is cut to 36, not rounded
  // to 37.
  const Case cases[] = {
      {PeerRule::photoWithoutStop, "BRAVIA", {{"displayName", "KD-55X BRAVIA"}}, "matches"},
      {PeerRule::photoWithoutStop, "BRAVIA", {{"displayName", "Bravia living room"}}, "no match"},
      {PeerRule::neverAdded, "XBOX 360", {{"modelName", "XBOX 360"}}, "matches"},
      {PeerRule::neverAdded, "XBOX ONE", {{"modelName", "Xbox One"}}, "matches"},
      {PeerRule::neverAdded, "XBOX ONE", {{"modelName", "Xbox One S"}}, "no match"},
      {PeerRule::television, "TV", {{"friendlyName", "Living Room TV"}}, "matches"},
      {PeerRule::television, "TV", {{"friendlyName", "Living Room tv"}}, "no match"},
      {PeerRule::television, "VIERA", {{"modelName", "Viera ST60"}}, "matches"},
      {PeerRule::television, "BRAVIA", {{"server", "Linux/3.0 UPnP/1.0 bravia/1.0"}}, "matches"},
      {PeerRule::relTimeForAbsTime, "NOT_IMPLEMENTED", {{"AbsTime", "NOT_IMPLEMENTED"}, {"RelTime", "0:00:01"}}, "1"},
      {PeerRule::relTimeForAbsTime, "NOT_IMPLEMENTED", {{"AbsTime", "0:00:05.500"}, {"RelTime", "0:00:01"}}, "5.5"},
      {PeerRule::relTimeForAbsTime, "NOT_IMPLEMENTED", {{"AbsTime", "NOT_IMPLEMENTED"}}, "none"},
      {PeerRule::relTimeForAbsTime, "NOT_IMPLEMENTED", {{"RelTime", "0:01:30"}}, "none"},
      {PeerRule::positionFraction,
       "0:00:01.086",
       {{"AbsTime", "NOT_IMPLEMENTED"}, {"RelTime", "0:00:01.086"}},
       "1.086"},
      {PeerRule::positionFraction, "0:00:01.086", {{"AbsTime", "1:02:03.5"}}, "3723.5"},
      {PeerRule::volumeRead, "36", {{"CurrentVolume", "36"}}, "36"},
      {PeerRule::volumeRead, "36", {{"CurrentVolume", " 37\n"}}, "37"},
      {PeerRule::volumeRead, "36.6", {{"CurrentVolume", "36.6"}}, "36"},
      {PeerRule::volumeRead, "36.6", {{"CurrentVolume", "loud"}}, "none"},
      {PeerRule::volumeRead, "36.6", {{"CurrentVolume", "1e300"}}, "none"},
      {PeerRule::soundOnly, "Sonos", {{"manufacturer", "Sonos, Inc."}}, "matches"},
      {PeerRule::soundOnly, "Sonos", {{"manufacturer", "SONOS"}}, "no match"},
      {PeerRule::noConvertingLogo, "HUAWEI", {{"server", "Android/9 UPnP/1.0 HUAWEI/1.0"}}, "matches"},
      {PeerRule::noConvertingLogo, "HUAWEI", {{"server", "Linux/4.9 UPnP/1.0 Huawei/1.0"}}, "no match"},
      {PeerRule::slideShow, "Kodi", {{"modelName", "Kodi"}}, "matches"},
      {PeerRule::slideShow, "Kodi", {{"modelName", "Kodi Media Center Remote"}}, "no match"},
  };
  for (const auto& c : cases) {
    // The last field in key order names the case, so with both times present the trace shows
    // RelTime.
    SCOPED_TRACE(std::string(c.row) + ": " + c.fields.rbegin()->second);
    EXPECT_EQ(outcome(c.rule, c.fields), c.expected);
  }
  for (const auto& row : PeerQuirks::table()) {
    SCOPED_TRACE(row.text);
    // Rule and text must both agree, since one text such as BRAVIA serves more than one rule.
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) {
      return c.rule == row.rule && c.row == row.text;
    })) << "a row without a case";
    // Rows marked sample are exempt from matching their own text; they still need a case above.
    if (row.match != QuirkMatch::sample) {
      EXPECT_TRUE(PeerQuirks::matches(row.rule, row.text)) << "a row that does not match its own text";
    }
  }
}

}  // namespace
