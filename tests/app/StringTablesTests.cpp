// Every text key that the code looks up has its English text: a key missing from the tables shows
// on screen as the raw key ("select_items").

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/settings/DetailViewController.h"
#include "tests/support/TestSupport.h"

namespace {

using Keys = std::set<std::string>;

Keys tableKeys(const std::string& relative) {
  const std::string text = testsupport::readFile(testsupport::sourcePath(relative));
  const auto table = nlohmann::json::parse(text, nullptr, false);
  EXPECT_TRUE(table.is_object()) << relative << " is not a table of texts";
  Keys keys;
  if (!table.is_object()) return keys;
  for (const auto& [key, value] : table.items()) {
    EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty()) << relative << ": \"" << key << "\" is empty";
    keys.insert(key);
  }
  return keys;
}

struct Lookup {
  std::string function;
  std::string key;
  std::string where;  // file:line
};

// The argument text of the call whose "(" is at `open`, without the closing parenthesis.
std::string callArguments(const std::string& source, std::size_t open) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = open; i < source.size(); ++i) {
    const char c = source[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return source.substr(open + 1, i - open - 1);
    }
  }
  return {};
}

// The keys passed as string literals (also both sides of a choice, and literals split over lines)
// to the lookup functions; only the first argument counts (the second of keloString is a table).
std::vector<Lookup> literalLookups(const std::filesystem::path& file, const std::string& root) {
  static const std::regex call(
      R"re((^|[^.>\w])(localizedString|localizedStringWithKey|KZLocalizedString|keloString|productsString)\s*\()re");
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)"(\s*"((?:[^"\\]|\\.)*)")*)re");
  static const std::regex piece(R"re("((?:[^"\\]|\\.)*)")re");
  const std::string source = testsupport::readFile(file);
  std::vector<Lookup> lookups;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string function = (*it)[2];  // not a member call of a bundle
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0) - 1);
    std::string arguments = callArguments(source, open);
    if (function == "keloString") {
      if (const auto comma = arguments.rfind(','); comma != std::string::npos) arguments.resize(comma);
    }
    const auto line = 1 + std::count(source.begin(), source.begin() + it->position(0), '\n');
    const std::string where = std::filesystem::relative(file, root).string() + ":" + std::to_string(line);
    for (auto l = std::sregex_iterator(arguments.begin(), arguments.end(), literal); l != std::sregex_iterator(); ++l) {
      const std::string whole = (*l)[0];
      std::string key;
      for (auto p = std::sregex_iterator(whole.begin(), whole.end(), piece); p != std::sregex_iterator(); ++p) {
        key += (*p)[1];
      }
      lookups.push_back({function, key, where});
    }
  }
  return lookups;
}

std::vector<Lookup> lookupsUnder(const std::string& folder) {
  const std::string root = testsupport::sourcePath("").string();
  std::vector<Lookup> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testsupport::sourcePath(folder))) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    auto found = literalLookups(entry.path(), root);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

}  // namespace

TEST(StringTablesTest, EveryKeyTheCodeLooksUpHasItsEnglishText) {
  const Keys app = tableKeys("resources/strings/Base.lproj/Localizable.json");
  const Keys support = tableKeys("resources/KeloComponents.bundle/strings/Base.lproj/FreshDesk.json");
  const Keys products = tableKeys("resources/KeloComponents.bundle/strings/Base.lproj/MoreProducts.json");
  const Keys common = tableKeys("resources/KZCommonResource.bundle/strings/Base.lproj/Localizable.json");
  // Which tables each lookup reads (a framework lookup falls back to the framework's own tables).
  const std::map<std::string, std::vector<const Keys*>> tablesOf = {
      {"localizedString", {&app}},     {"localizedStringWithKey", {&support}}, {"keloString", {&support, &products}},
      {"productsString", {&products}}, {"KZLocalizedString", {&common}},
  };

  std::vector<Lookup> lookups = lookupsUnder("app");
  const auto framework = lookupsUnder("components");
  lookups.insert(lookups.end(), framework.begin(), framework.end());
  for (const char* key : DetailViewController::textKeys) lookups.push_back({"localizedString", key, "textKeys"});
  ASSERT_GT(lookups.size(), 100u) << "the scan of the sources found too few lookups to be trusted";

  for (const auto& lookup : lookups) {
    const auto& tables = tablesOf.at(lookup.function);
    const bool found =
        std::any_of(tables.begin(), tables.end(), [&](const Keys* keys) { return keys->count(lookup.key); });
    EXPECT_TRUE(found) << lookup.where << ": " << lookup.function << "(\"" << lookup.key << "\") has no English text";
  }
}
