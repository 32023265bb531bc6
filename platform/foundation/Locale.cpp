/*
 * Works out the user's languages and region from the environment, unless an override is set.
 * Entries are normalized to hyphenated codes and duplicates dropped, with the order kept. The
 * environment is read again on each call that needs it, while the override is shared state behind
 * gMutex. An override counts as a whole: its missing region is not filled in from the environment.
 */
#include "platform/foundation/Locale.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace foundation {

namespace {

struct Override {
  std::vector<std::string> languages;
  std::optional<std::string> region;
};

std::mutex gMutex;
std::optional<Override> gOverride;  // guarded by gMutex

std::string getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Accepts two letters in either case or three digits: "at" and "419" pass, "Hant" and "deu" do
// not.
bool isRegion(const std::string& part) {
  auto all = [&part](int (*test)(int)) {
    return std::all_of(part.begin(), part.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
  };
  if (part.size() == 2) return all(::isalpha);
  if (part.size() == 3) return all(::isdigit);  // UN M.49 area codes such as "419"
  return false;
}

// "de_AT.UTF-8@euro" -> "de-AT": the codeset and modifier say nothing about the language; the
// parts are cased as BCP 47 writes them (language lower, script title, region upper).
std::string normalize(std::string posix) {
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix.empty() || posix == "C" || posix == "POSIX") return {};
  std::string code;
  size_t index = 0;
  size_t start = 0;
  // The bound includes size() so that a trailing separator is noticed: in "de_" the second part
  // starts at 3, is empty, and the whole entry is refused.
  while (start <= posix.size()) {
    size_t end = posix.find_first_of("_-", start);
    if (end == std::string::npos) end = posix.size();
    std::string part = posix.substr(start, end - start);
    if (part.empty()) return {};
    part = toLowerAscii(part);
    // "zh_hant_tw" becomes "zh-Hant-TW" through these two steps. The index check spares the first
    // part, since a language such as "de" also has the shape of a region.
    if (index > 0 && part.size() == 4) part[0] = toUpperAscii(part[0]);
    if (index > 0 && isRegion(part)) part = toUpperAscii(part);
    if (index > 0) code += '-';
    code += part;
    ++index;
    start = end + 1;
  }
  return code;
}

std::optional<std::string> regionOf(const std::string& code) {
  // Starts after the first hyphen to pass over the language; "zh-Hant-TW" then skips "Hant" and
  // gives "TW", and a plain "de" gives nothing.
  size_t start = code.find('-');
  while (start != std::string::npos) {
    size_t end = code.find('-', start + 1);
    std::string part = code.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (isRegion(part)) return part;
    start = end;
  }
  return std::nullopt;
}

// LANGUAGE lists the user's choices in order; after them comes the messages locale, which POSIX
// takes from the first of LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> environmentLanguages() {
  std::vector<std::string> languages;
  auto add = [&languages](const std::string& entry) {
    std::string code = normalize(entry);
    if (!code.empty() && std::find(languages.begin(), languages.end(), code) == languages.end())
      languages.push_back(std::move(code));
  };
  std::string list = getEnv("LANGUAGE");
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry, as in "de::en", normalizes to nothing and is left out by add().
    add(list.substr(start, end - start));
    start = end + 1;
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = getEnv(variable);
    if (value.empty()) continue;
    add(value);
    // The first variable that is set ends the search even when add() drops its value, so LC_ALL=C
    // hides LANG=de_DE.
    break;
  }
  return languages;
}

}  // namespace

std::vector<std::string> Locale::preferredLanguages() {
  {
    std::lock_guard lock(gMutex);
    if (gOverride) return gOverride->languages;
  }
  std::vector<std::string> languages = environmentLanguages();
  if (languages.empty()) languages.push_back("en");
  return languages;
}

std::string Locale::languageCode() {
  std::vector<std::string> languages = preferredLanguages();
  // Only an override with an empty list gets here, as the environment path puts in "en" itself.
  if (languages.empty()) return "en";
  return languages.front().substr(0, languages.front().find('-'));
}

std::optional<std::string> Locale::regionCode() {
  {
    std::lock_guard lock(gMutex);
    if (gOverride) return gOverride->region;
  }
  // The first language that carries a region decides: "en" followed by "de-AT" gives "AT".
  for (const std::string& code : environmentLanguages())
    if (auto region = regionOf(code)) return region;
  return std::nullopt;
}

void Locale::setOverride(std::vector<std::string> preferredLanguages,
                         std::optional<std::string> region) {
  std::lock_guard lock(gMutex);
  gOverride = Override{std::move(preferredLanguages), std::move(region)};
}

void Locale::reset() {
  std::lock_guard lock(gMutex);
  gOverride.reset();
}

}  // namespace foundation
