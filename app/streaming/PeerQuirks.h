#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the app does differently because of how real peers behave.
enum class PeerRule {
  photoWithoutStop,   // a photo's URL is set without a Stop before it
  neverAdded,         // the device is described but never enters the registry
  television,         // the device's kind is a television
  relTimeForAbsTime,  // the position comes from "RelTime" when "AbsTime" holds the row's text
  positionFraction,   // a position's seconds keep their fraction
  volumeRead,         // how a device's "CurrentVolume" is read and when it is believed
  soundOnly,          // the renderer takes songs only: no photo or video goes to it
  noConvertingLogo,   // the renderer is sent no logo while a video is converted for it
  slideShow,          // the renderer shows pictures in a slide show that stays over later items
};

enum class QuirkMatch {
  contains,            // the field contains the text, in the same letter case
  containsUpperCased,  // the field, upper-cased, contains the text
  equalsUpperCased,    // the field, upper-cased, equals the text
  equals,              // the field equals the text
  sample,              // the text is an answer a peer gave; the rule's reader takes it as it is
};

struct PeerQuirk {
  PeerRule rule;
  std::string_view field;  // the record's property or the answer's argument the row is about
  QuirkMatch match;
  std::string_view text;
};

// The peer quirks in one table, each row with the behaviour that justifies it and the test that
// shows it, and the readers the rest of the app goes through. Pure functions; any thread.
class PeerQuirks {
 public:
  static std::span<const PeerQuirk> table();

  // True when a row of `rule` (other than a sample) matches the field's text `value`.
  static bool matches(PeerRule rule, std::string_view value);

  // The position a GetPositionInfo answer gives, in seconds: "AbsTime", or "RelTime" when
  // "AbsTime" is a placeholder; absent without a time or when the text reads as no number. The
  // rule for a TV whose AbsTime moves; TvConversation::positionRead takes RelTime, or its own
  // clock, for one whose AbsTime stands at 0:00:00 or that names no time.
  static std::optional<double> position(const std::map<std::string, std::string>& answer);

  // A "CurrentVolume" text: a whole number, or the whole part of one with a fraction.
  static std::optional<int> volume(std::string_view text);
};
