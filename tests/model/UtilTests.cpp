/*
 * Checks small helpers that turn text into values and back: times, lists, booleans, decimals,
 * colours, e-mail addresses, localized strings and text for the log. Several tests walk a table of
 * inputs and expected results, with odd rows that pin down what happens to malformed text.
 * Localized lookups depend on two settings that outlive a test, the main bundle root and the
 * locale override, so the tests that set them also restore them.
 */
#include "app/model/Util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/model/ColorHex.h"
#include "app/model/KZCommonTool.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatPlaybackTime, RoundsAndFormatsAndShowsNonTimesAsZero) {
  // Rounding comes before the split into fields, so 3599.5 becomes 3600 and shows 01:00:00 rather
  // than 59:60. Hours are not capped at two digits: 360000 seconds are 100 hours. 1e300 is finite
  // but far beyond any built-in integer, and shows as zero like the infinities.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00"},           {59.5, "01:00"},   {59.4, "00:59"},       {3599.4, "59:59"},
      {3599.5, "01:00:00"},   {3600, "01:00:00"}, {86399, "23:59:59"},   {360000, "100:00:00"},
      {kNaN, "00:00"},        {kInf, "00:00"},    {-kInf, "00:00"},      {-1, "00:00"},
      {1e300, "00:00"},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(formatPlaybackTime(seconds), expected);
  }
}

TEST(ParseDuration, ReadsHoursMinutesSecondsLikeMediaServersWriteThem) {
  // The last three fields count, so 1:2:3:4 is 2*3600 + 3*60 + 4 = 7384. A field that can't be
  // read counts as 0 while the others stand: "1: 2:3" loses its minutes to the space and gives
  // 3603. Fractions are dropped, and the minus in -0:01:00 sits on a zero hour, leaving 60.
  const std::vector<std::pair<std::optional<std::string_view>, double>> cases = {
      {"1:02:03", 3723},      {"02:03", 123},      {"45", 45},
      {"1:2:3:4", 7384},      {"0:03:25.500", 205}, {"0:xx:10", 10},
      {"", 0},                {std::nullopt, 0},    {"-1:00:00", -3600},
      {"-0:01:00", 60},       {"+1:00:00", 3600},   {"0:00:10.", 10},
      {"0:00:10.5x", 0},      {"1: 2:3", 3603},     {"::", 0},
      {"0:00:99999999999999999999", 0},             {"NOT_IMPLEMENTED", 0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.value_or("<absent>"));
    EXPECT_EQ(Util::parseDuration(text), expected);
  }
}

TEST(ParseTimeString, SumsPartsFromTheEndWithFractions) {
  // More lenient than parseDuration: spaces round a field are skipped, 12abc still reads as 12,
  // and fractions are kept, so 1:02:03.5 is 3600 + 120 + 3.5.
  const std::vector<std::pair<std::string_view, double>> cases = {
      {"1:02:03.5", 3723.5}, {"02:03", 123}, {"", 0}, {"12abc", 12}, {"x:10", 10}, {" 1 : 30 ", 90}, {".5", 0.5},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_DOUBLE_EQ(parseTimeString(text), expected);
  }
}

TEST(TrimmedComponents, DropsBlankPartsAndTrimsTheRest) {
  EXPECT_THAT(trimmedComponents("a:b: :c", ":"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(trimmedComponents(" x ,\n y\t,,", ","), ElementsAre("x", "y"));
  EXPECT_THAT(trimmedComponents("one--two", "--"), ElementsAre("one", "two"));
  EXPECT_TRUE(trimmedComponents("", ":").empty());
}

TEST(ParseBool, AcceptsOnlyTrueAndFalse) {
  EXPECT_EQ(parseBool(" TRUE\n"), true);
  // An empty optional does not equal false, so unreadable text could not pass for a false answer
  // here.
  EXPECT_EQ(parseBool("false"), false);
  EXPECT_EQ(parseBool("yes"), std::nullopt);
  EXPECT_EQ(parseBool("1"), std::nullopt);
  EXPECT_EQ(parseBool(""), std::nullopt);
}

TEST(DecimalText, AlwaysShowsADecimalPoint) {
  EXPECT_EQ(Util::decimalText(0.0), "0.0");
  EXPECT_EQ(Util::decimalText(1.0), "1.0");
  EXPECT_EQ(Util::decimalText(0.8), "0.8");
  EXPECT_EQ(Util::decimalText(93.5), "93.5");
  EXPECT_EQ(Util::decimalText(kNaN), "nan");
}

class LocalizedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::writeFile(dir_ / "strings/Base.lproj/Localizable.json",
                           R"({"check_network_problem": "Check your network", "only_base": "Base text"})");
    // Leaves out only_base, so that a German lookup of it has to go on to the Base table.
    testsupport::writeFile(dir_ / "strings/de.lproj/Localizable.json",
                           R"({"check_network_problem": "Netzwerk prüfen"})");
    testsupport::writeFile(dir_ / "KZCommonResource.bundle/strings/Base.lproj/Localizable.json",
                           R"({"refresh": "Refresh"})");
    testsupport::writeFile(dir_ / "KZCommonResource.bundle/strings/de.lproj/Localizable.json",
                           R"({"refresh": "Aktualisieren"})");
    foundation::Bundle::setMainBundleRoot(dir_.path());
  }
  // Runs before dir_ is destroyed, so by then the bundle root no longer points into that folder.
  void TearDown() override {
    foundation::Locale::reset();
    foundation::Bundle::setMainBundleRoot({});
  }

  testsupport::TempDir dir_;
};

TEST_F(LocalizedTextTest, FallsBackToTheBaseTableAndThenTheKey) {
  foundation::Locale::setOverride({"de-AT"}, "AT");
  EXPECT_EQ(localizedString("check_network_problem"), "Netzwerk prüfen");
  EXPECT_EQ(localizedString("only_base"), "Base text");
  EXPECT_EQ(localizedString("missing_everywhere"), "missing_everywhere");
  EXPECT_EQ(KZCommonTool::KZLocalizedString("refresh"), "Aktualisieren");
  EXPECT_EQ(KZCommonTool::KZLocalizedString(std::nullopt), "");

  // Same bundle, new locale: the German tables read a moment ago must no longer answer, and as
  // there are no French ones the Base text does.
  foundation::Locale::setOverride({"fr-FR"}, "FR");
  EXPECT_EQ(localizedString("check_network_problem"), "Check your network");
  EXPECT_EQ(KZCommonTool::KZLocalizedString("refresh"), "Refresh");
  EXPECT_EQ(KZCommonTool::KZLocalizedString("pull_to_refresh"), "pull_to_refresh");
}

TEST(KZCommonToolTest, LanguageCodesOfTheMakersServices) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<std::string> region;
    std::string expected;
  };
  // The tag alone does not settle the code: de-AT under region AT gives de, but de-CH under the
  // same region falls back to enu. pt-BR gives br even under region PT, as does a bare PT.
  const std::vector<Case> cases = {
      {{"de-AT"}, "AT", "de"},       {{"zh-Hant-TW"}, "TW", "tw"}, {{"zh-Hans-CN"}, "CN", "cn"},
      {{"en-US"}, "US", "enu"},      {{"pt-BR"}, "PT", "br"},      {{"PT"}, std::nullopt, "br"},
      {{"ko-KR"}, "KR", "kr"},       {{"sv-SE"}, "SE", "se"},      {{"de-CH"}, "AT", "enu"},
      {{}, std::nullopt, "enu"},     {{"ja", "de"}, std::nullopt, "ja"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages.empty() ? "<none>" : c.languages.front());
    foundation::Locale::setOverride(c.languages, c.region);
    EXPECT_EQ(KZCommonTool::getLanguageCode(), c.expected);
  }
  foundation::Locale::reset();
}

TEST(KZCommonToolTest, EmailForm) {
  EXPECT_TRUE(KZCommonTool::validEmail("someone@example.com"));
  EXPECT_TRUE(KZCommonTool::validEmail("a.b+c@mail.example-host.de"));
  EXPECT_FALSE(KZCommonTool::validEmail("someone@example"));
  EXPECT_FALSE(KZCommonTool::validEmail("@example.com"));
  EXPECT_FALSE(KZCommonTool::validEmail("someone@example.c"));
  // A final line break is refused too; in some pattern dialects an end anchor would match just
  // before it.
  EXPECT_FALSE(KZCommonTool::validEmail("someone@example.com\n"));
  // Pasted text far beyond any address is refused without running the pattern over it.
  EXPECT_FALSE(KZCommonTool::validEmail(std::string(200000, 'a') + "@example.com"));
}

TEST(KZCommonToolTest, CssStyleWrapsTextAndBreaksLines) {
  EXPECT_EQ(KZCommonTool::appendCssStyle("Hello\nworld"),
            "<div style=\"font-family:verdana, arial, sans-serif; font-size:14px;\">Hello<br>world</div>");
}

TEST(ColorFromHex, ReadsHexTextLikeTheScreensWriteIt) {
  struct Case {
    const char* text;
    std::optional<std::array<int, 3>> rgb;
  };
  // The digits are read as one number whose low 24 bits are the colour. #fff is therefore
  // 0x000FFF, giving 0, 15 and 255 rather than white, and the leading 1 of 1FF8800 falls away.
  // Eighteen digits would need 72 bits and are refused.
  const std::vector<Case> cases = {
      {"#018E8E", std::array{1, 142, 142}}, {"0x00cccc", std::array{0, 204, 204}},
      {"1FF8800", std::array{0xFF, 0x88, 0}}, {"#fff", std::array{0, 0x0F, 0xFF}},
      {"#", std::nullopt}, {"0x", std::nullopt}, {"", std::nullopt}, {"#12G456", std::nullopt},
      {"#12 456", std::nullopt}, {"-", std::nullopt}, {"FFFFFFFFFFFFFFFFFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto color = colorFromHex(c.text, 1.0);
    // Has to stop the test on a mismatch, since c.rgb is dereferenced below and must hold a value
    // whenever color does.
    ASSERT_EQ(color.has_value(), c.rgb.has_value());
    if (!color) continue;
    EXPECT_DOUBLE_EQ(color->red, (*c.rgb)[0] / 255.0);
    EXPECT_DOUBLE_EQ(color->green, (*c.rgb)[1] / 255.0);
    EXPECT_DOUBLE_EQ(color->blue, (*c.rgb)[2] / 255.0);
  }
}

// A colour is read without a word on the console: the screens read dozens while they load.
TEST(ColorFromHex, KeepsTheAlphaAndPrintsNothing) {
  testing::internal::CaptureStdout();
  auto color = colorFromHex("#00CC00", 0.8);
  // Taken before the ASSERT, which may leave the test, so that standard output does not stay
  // captured.
  auto printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(color);
  EXPECT_EQ(color->alpha, 0.8);
  EXPECT_EQ(printed, "");
}

}  // namespace

TEST(ReplaceAll, ReplacesEveryPlaceOnceAndLeavesInsertedTextAlone) {
  struct Case {
    std::string text, what, with, expected;
  };
  const Case cases[] = {
      {"[N] of [N]", "[N]", "3", "3 of 3"},
      {"a&amp;b&amp;", "&amp;", "&", "a&b&"},
      {"xx", "x", "xx", "xxxx"},  // what was put in is not searched again
      {"text", "", "y", "text"},  // nothing to look for
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    // replaceAll edits its argument in place, so the case's own text stays intact for the failure
    // message.
    std::string text = c.text;
    replaceAll(text, c.what, c.with);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.what;
  }
}

TEST(PeerTextForLog, KeepsShortTextAndCutsLongTextNotingItsSize) {
  EXPECT_EQ(peerTextForLog("/a/b.mp4"), "/a/b.mp4");
  // Exactly 512 bytes still passes uncut under the default limit. The size noted after a cut is
  // that of the whole text, not of the part removed.
  EXPECT_EQ(peerTextForLog(std::string(512, 'x')), std::string(512, 'x'));
  EXPECT_EQ(peerTextForLog(std::string(8000, 'x')), std::string(512, 'x') + "... (8000 bytes)");
  EXPECT_EQ(peerTextForLog("abcdef", 3), "abc... (6 bytes)");
}
