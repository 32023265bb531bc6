/*
 * Checks how the preferred languages, the language code and the region follow from LANGUAGE,
 * LC_ALL, LC_MESSAGES and LANG, and how an override set in code takes their place. The first test
 * writes the four variables for one table row at a time and asks for all three answers. The second
 * puts an override over a set LANG, then resets and expects the environment's answer back.
 * Override and environment belong to the whole process, so the fixture resets the locale on both
 * sides of a test.
 */
#include "platform/foundation/Locale.h"

#include "tests/foundation/EnvironmentGuard.h"

#include <gtest/gtest.h>

namespace {

using foundation::Locale;
using foundationtest::EnvironmentGuard;
using Languages = std::vector<std::string>;

class LocaleTest : public ::testing::Test {
 protected:
  // The reset comes first as well as last, so a test does not depend on what ran before it in the
  // same process.
  void SetUp() override { Locale::reset(); }
  void TearDown() override { Locale::reset(); }

  // As a member it is built before SetUp and destroyed after TearDown, so it spans the whole test.
  // A test that writes a further variable must add its name here.
  EnvironmentGuard environment_{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
};

TEST_F(LocaleTest, ReadsLanguagesAndRegionFromEnvironment) {
  struct Case {
    const char* language;  // LANGUAGE
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Languages preferred;
    std::string languageCode;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {"en"}, "en", std::nullopt},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8@euro", {"de-AT"}, "de", "AT"},
      {nullptr, nullptr, nullptr, "zh_TW", {"zh-TW"}, "zh", "TW"},
      {nullptr, nullptr, nullptr, "es_419.UTF-8", {"es-419"}, "es", "419"},
      {nullptr, nullptr, nullptr, "sr_RS@latin", {"sr-RS"}, "sr", "RS"},
      {nullptr, nullptr, nullptr, "fr", {"fr"}, "fr", std::nullopt},
      {nullptr, nullptr, nullptr, "C", {"en"}, "en", std::nullopt},
      {nullptr, nullptr, nullptr, "C.UTF-8", {"en"}, "en", std::nullopt},
      {nullptr, nullptr, nullptr, "POSIX", {"en"}, "en", std::nullopt},
      // LC_ALL overrides LC_MESSAGES, which overrides LANG; a C locale there means no language.
      {nullptr, "pt_BR.UTF-8", "sv_SE.UTF-8", "de_DE.UTF-8", {"pt-BR"}, "pt", "BR"},
      {nullptr, nullptr, "sv_SE.UTF-8", "de_DE.UTF-8", {"sv-SE"}, "sv", "SE"},
      {nullptr, "C", nullptr, "de_DE.UTF-8", {"en"}, "en", std::nullopt},
      {nullptr, "", "", "it_IT", {"it-IT"}, "it", "IT"},
      // LANGUAGE comes first, in its order, then the messages locale; the region is the first
      // one any of them names.
      {"fr:de_DE:en", nullptr, nullptr, "en_US.UTF-8", {"fr", "de-DE", "en", "en-US"}, "fr", "DE"},
      {"nl::nl:C", nullptr, nullptr, "nl_BE.UTF-8", {"nl", "nl-BE"}, "nl", "BE"},
      {"", nullptr, nullptr, "ja_JP.eucJP", {"ja-JP"}, "ja", "JP"},
      {"zh_TW:zh", nullptr, nullptr, nullptr, {"zh-TW", "zh"}, "zh", "TW"},
  };
  // There is no reset between the rows, so the answers must follow the environment as it is now,
  // not as it was at the first question.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "LANGUAGE=" << (c.language ? c.language : "-")
                                      << " LC_ALL=" << (c.lcAll ? c.lcAll : "-")
                                      << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "-")
                                      << " LANG=" << (c.lang ? c.lang : "-"));
    // All four are written for each row, nulls included, so nothing is left from the row before.
    EnvironmentGuard::set("LANGUAGE", c.language);
    EnvironmentGuard::set("LC_ALL", c.lcAll);
    EnvironmentGuard::set("LC_MESSAGES", c.lcMessages);
    EnvironmentGuard::set("LANG", c.lang);
    EXPECT_EQ(Locale::preferredLanguages(), c.preferred);
    EXPECT_EQ(Locale::languageCode(), c.languageCode);
    EXPECT_EQ(Locale::regionCode(), c.region);
  }
}

TEST_F(LocaleTest, OverrideReplacesEnvironmentUntilReset) {
  EnvironmentGuard::set("LANG", "de_AT.UTF-8");

  // The language code is the first entry up to its first hyphen: "zh-Hant-TW" gives "zh", with the
  // script left out.
  Locale::setOverride({"zh-Hant-TW", "en"}, "TW");
  EXPECT_EQ(Locale::preferredLanguages(), (Languages{"zh-Hant-TW", "en"}));
  EXPECT_EQ(Locale::languageCode(), "zh");
  EXPECT_EQ(Locale::regionCode(), "TW");

  // The override's region is taken as given, also when it has none.
  Locale::setOverride({"fr-CA"}, std::nullopt);
  EXPECT_EQ(Locale::regionCode(), std::nullopt);

  Locale::reset();
  EXPECT_EQ(Locale::preferredLanguages(), (Languages{"de-AT"}));
  EXPECT_EQ(Locale::regionCode(), "AT");
}

}  // namespace
