#pragma once

#include <optional>
#include <string>
#include <vector>

namespace foundation {

// The user's locale, read from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and given as
// BCP-47-style codes ("de-AT", "zh-Hant-TW", "en-US"). Overridable for tests.
class Locale {
 public:
  // Preferred languages, most preferred first ("de-AT", "en"). Never empty outside tests: "en" when
  // the environment names none (or only "C"/"POSIX").
  static std::vector<std::string> preferredLanguages();
  // The current locale's language ("de") and region ("AT"; absent when none).
  static std::string languageCode();
  static std::optional<std::string> regionCode();

  // Test override: fixed preferred languages and region. `reset()` goes back to the environment.
  static void setOverride(std::vector<std::string> preferredLanguages, std::optional<std::string> region);
  static void reset();
};

}  // namespace foundation
