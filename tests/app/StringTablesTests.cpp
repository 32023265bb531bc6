// Every text key that the code looks up has its English text: a key missing from the tables shows
// on screen as the raw key ("select_items").

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/devices/DetailViewController.h"
#include "app/services/SettingTypes.h"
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

// A lookup whose key is not written at the call: a variable, a table entry, a function's result.
struct VariableLookup {
  std::string function;
  std::string file;      // relative to the source root
  std::string argument;  // the key argument's text, spaces squeezed
  std::string where;
};

struct Scan {
  std::vector<Lookup> literal;
  std::vector<VariableLookup> variable;
};

// Where the bracket group that opens at `open` ("(" or "{") ends, past its closing bracket,
// strings skipped; npos when it never closes.
std::size_t groupEnd(const std::string& source, std::size_t open) {
  const char opening = source[open];
  const char closing = opening == '(' ? ')' : '}';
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
    } else if (c == opening) {
      ++depth;
    } else if (c == closing && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The argument text of the call whose "(" is at `open`, without the closing parenthesis.
std::string callArguments(const std::string& source, std::size_t open) {
  const std::size_t end = groupEnd(source, open);
  return end == std::string::npos ? std::string() : source.substr(open + 1, end - open - 2);
}

// The arguments of a call, split at the commas outside brackets and strings.
std::vector<std::string> splitArguments(const std::string& arguments) {
  std::vector<std::string> parts(1);
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char c = arguments[i];
    if (inString) {
      if (c == '\\' && i + 1 < arguments.size()) parts.back() += arguments[i++];
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '(' || c == '{' || c == '[' || c == '<') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']' || c == '>') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A parameter list ("const std::string& key") where the scan met a declaration, not a call.
bool isDeclaration(const std::string& argument) {
  static const std::regex parameter(R"re(\s*(const\s+)?[\w:<>]+\s*[&*]*\s+[&*]*\w+\s*)re");
  return std::regex_match(argument, parameter);
}

// The texts of the string literals in `code`; literals split over lines ("a" "b") count as one.
std::vector<std::string> literalsIn(const std::string& code) {
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)"(\s*"((?:[^"\\]|\\.)*)")*)re");
  static const std::regex piece(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> texts;
  for (auto l = std::sregex_iterator(code.begin(), code.end(), literal); l != std::sregex_iterator(); ++l) {
    const std::string whole = (*l)[0];
    std::string text;
    for (auto p = std::sregex_iterator(whole.begin(), whole.end(), piece); p != std::sregex_iterator(); ++p) {
      text += (*p)[1];
    }
    texts.push_back(text);
  }
  return texts;
}

// The keys passed as string literals (also both sides of a choice, and literals split over lines)
// to the lookup functions; only the first argument counts (the second of keloString is a table).
// A call whose key argument holds no literal is listed apart, for the test to find its keys.
Scan scanLookups(const std::filesystem::path& file, const std::string& root) {
  static const std::regex call(
      R"re((^|[^.>\w])(localizedString|localizedStringWithKey|KZLocalizedString|keloString|productsString)\s*\()re");
  const std::string source = testsupport::readFile(file);
  const std::string relative = std::filesystem::relative(file, root).string();
  Scan scan;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string function = (*it)[2];  // not a member call of a bundle
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0) - 1);
    const std::string argument = splitArguments(callArguments(source, open)).front();
    const auto line = 1 + std::count(source.begin(), source.begin() + it->position(0), '\n');
    const std::string where = relative + ":" + std::to_string(line);
    const auto keys = literalsIn(argument);
    if (!keys.empty()) {
      for (const auto& key : keys) scan.literal.push_back({function, key, where});
    } else if (!isDeclaration(argument)) {
      scan.variable.push_back({function, relative, squeezed(argument), where});
    }
  }
  return scan;
}

Scan scanUnder(const std::string& folder) {
  const std::string root = testsupport::sourcePath("").string();
  Scan all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testsupport::sourcePath(folder))) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    auto found = scanLookups(entry.path(), root);
    all.literal.insert(all.literal.end(), found.literal.begin(), found.literal.end());
    all.variable.insert(all.variable.end(), found.variable.begin(), found.variable.end());
  }
  return all;
}

// Where the keys of a variable lookup come from, read from the code that holds them.
struct KeySource {
  enum class Kind {
    calls,     // the literal at argument `field` of every call of the function `name`
    table,     // the initializer (or body) that follows `name`: the literal at `field` of each
               // innermost brace group, or every literal when `field` is -1
    assigned,  // the literals of every statement that assigns the variable `name`
    values,    // the texts that `values` gives (enum raw values, for one)
    forwarded  // the lookup forwards its own caller's key: those calls are scanned as lookups
  };
  Kind kind;
  std::string name;
  int field = -1;
  std::function<std::vector<std::string>()> values = nullptr;
};

std::vector<std::string> keysFrom(const KeySource& from, const std::string& source) {
  using Kind = KeySource::Kind;
  std::vector<std::string> keys;
  switch (from.kind) {
    case Kind::calls: {
      const std::regex call("(^|[^.>\\w])" + from.name + "\\s*\\(");
      for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
        const auto open = static_cast<std::size_t>(it->position(0) + it->length(0) - 1);
        const auto arguments = splitArguments(callArguments(source, open));
        if (from.field >= static_cast<int>(arguments.size())) continue;
        const std::string& argument = arguments[static_cast<std::size_t>(from.field)];
        if (isDeclaration(argument)) continue;
        const auto texts = literalsIn(argument);
        EXPECT_FALSE(texts.empty()) << from.name << "(" << argument << ") passes on a key that is no literal";
        keys.insert(keys.end(), texts.begin(), texts.end());
      }
      break;
    }
    case Kind::table: {
      const auto at = source.find(from.name);
      if (at == std::string::npos) break;
      const auto brace = source.find('{', at);
      const auto end = std::min(source.find(';', at), source.size());
      if (brace == std::string::npos || brace > end) {
        const auto texts = literalsIn(source.substr(at, end - at));
        keys.insert(keys.end(), texts.begin(), texts.end());
        break;
      }
      const std::string group = source.substr(brace, groupEnd(source, brace) - brace);  // npos: to the end
      if (from.field < 0) {
        for (const auto& text : literalsIn(group)) {
          if (!text.empty()) keys.push_back(text);  // an empty entry stands for no row
        }
        break;
      }
      static const std::regex innermost(R"re(\{[^{}]*\})re");
      for (auto it = std::sregex_iterator(group.begin(), group.end(), innermost); it != std::sregex_iterator(); ++it) {
        const auto texts = literalsIn((*it)[0]);
        if (from.field < static_cast<int>(texts.size())) keys.push_back(texts[static_cast<std::size_t>(from.field)]);
      }
      break;
    }
    case Kind::assigned: {
      const std::regex assignment("(^|[^\\w.>])" + from.name + "\\s*=[^=][^;]*;");
      for (auto it = std::sregex_iterator(source.begin(), source.end(), assignment); it != std::sregex_iterator();
           ++it) {
        const auto texts = literalsIn((*it)[0]);
        keys.insert(keys.end(), texts.begin(), texts.end());
      }
      break;
    }
    case Kind::values:
      keys = from.values();
      break;
    case Kind::forwarded:
      break;
  }
  return keys;
}

template <typename E>
std::vector<std::string> rawValues() {
  std::vector<std::string> texts;
  for (const E value : allCases<E>()) texts.emplace_back(rawValue(value));
  return texts;
}

// Every lookup in the code whose key is not a literal at the call, and where its keys come from.
// A new one fails the test until it is added here.
struct VariableKeys {
  std::string file;
  std::string argument;
  std::vector<KeySource> sources;
};

std::vector<VariableKeys> variableKeys() {
  using Kind = KeySource::Kind;
  const KeySource shownSettings{Kind::values, "the settings' values", -1, [] {
                                  std::vector<std::string> texts;
                                  for (const auto& values : {rawValues<PlayerType>(), rawValues<TVResolution>(),
                                                             rawValues<Transcoding>(), rawValues<Quality>()}) {
                                    texts.insert(texts.end(), values.begin(), values.end());
                                  }
                                  return texts;
                                }};
  return {
      {"app/Views/DRMenu.cpp", "key", {{Kind::table, "texts[] =", 0}}},
      {"app/browse/HomeViewController.cpp",
       "key",
       {{Kind::calls, "row", 0}, {Kind::assigned, "key"}, {Kind::calls, "showDeviceNotice", 0}}},
      {"app/browse/LocalGalleryViewController.cpp", "icons.key", {{Kind::table, "kTabIcons[] =", 0}}},
      {"app/devices/ConnectionViewController.cpp", "*key", {{Kind::table, "{GroupSection{", 0}}},
      {"app/settings/SettingsViewController.cpp", "std::string(rawValue(value))", {shownSettings}},
      {"app/settings/SettingslistViewController.cpp", "std::string(rawValue(value))", {shownSettings}},
      {"app/settings/SettingsViewController.cpp",
       "titleKey",
       {{Kind::calls, "valueCell", 1}, {Kind::calls, "switchCell", 2}}},
      {"app/help/FeedBackTableViewController.cpp",
       "kRowTitles[indexPath.section][indexPath.row]",
       {{Kind::table, "kRowTitles[][2] ="}}},
      {"app/help/TipslyViewController.cpp", "key", {{Kind::calls, "bulletLine", 0}}},
      {"app/devices/DetailViewController.cpp",
       "key",
       {{Kind::values, "textKeys", -1,
         [] {
           return std::vector<std::string>(DetailViewController::textKeys.begin(),
                                           DetailViewController::textKeys.end());
         }}}},
      {"app/playback/VideoViewController.cpp", "key", {{Kind::assigned, "key"}}},
      {"app/playback/PreviewViewController.cpp", "key", {{Kind::calls, "showDeviceNotice", 0}}},
      {"components/support/FDTicketListViewController.cpp", "key", {{Kind::table, "::statusKey("}}},
      {"components/support/FDUtil.cpp", "*key", {{Kind::forwarded, "localizedStringWithKey"}}},
      {"components/products/MoreProductsViewController.cpp", "key", {{Kind::forwarded, "productsString"}}},
      {"components/products/MoreProductsViewController.cpp", "product.title", {{Kind::table, "kProducts{", 1}}},
  };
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

  Scan scan = scanUnder("app");
  const auto framework = scanUnder("components");
  scan.literal.insert(scan.literal.end(), framework.literal.begin(), framework.literal.end());
  scan.variable.insert(scan.variable.end(), framework.variable.begin(), framework.variable.end());
  ASSERT_GT(scan.literal.size(), 100u) << "the scan of the sources found too few lookups to be trusted";

  // The keys held in tables and variables, each from the code that holds them.
  std::vector<Lookup> lookups = scan.literal;
  const auto sources = variableKeys();
  for (const auto& variable : scan.variable) {
    SCOPED_TRACE(variable.where);
    const auto rule = std::find_if(sources.begin(), sources.end(), [&](const VariableKeys& keys) {
      return keys.file == variable.file && keys.argument == variable.argument;
    });
    if (rule == sources.end()) {
      ADD_FAILURE() << variable.function << "(" << variable.argument
                    << ") takes a key that is no literal: add where its keys come from to variableKeys()";
      continue;
    }
    const std::string source = testsupport::readFile(testsupport::sourcePath(variable.file));
    std::size_t found = 0;
    bool forwarded = false;
    for (const auto& from : rule->sources) {
      forwarded = forwarded || from.kind == KeySource::Kind::forwarded;
      for (auto& key : keysFrom(from, source)) {
        lookups.push_back({variable.function, key, variable.where + " (" + from.name + ")"});
        ++found;
      }
    }
    EXPECT_TRUE(forwarded || found > 0) << "no keys found for " << variable.argument << ": the code moved?";
  }
  // Every rule still matches a lookup, so none lingers after its code is gone.
  for (const auto& rule : sources) {
    EXPECT_TRUE(
        std::any_of(scan.variable.begin(), scan.variable.end(),
                    [&](const VariableLookup& v) { return v.file == rule.file && v.argument == rule.argument; }))
        << rule.file << ": no lookup of " << rule.argument << " any more";
  }

  for (const auto& lookup : lookups) {
    const auto& tables = tablesOf.at(lookup.function);
    const bool found =
        std::any_of(tables.begin(), tables.end(), [&](const Keys* keys) { return keys->count(lookup.key); });
    EXPECT_TRUE(found) << lookup.where << ": " << lookup.function << "(\"" << lookup.key << "\") has no English text";
  }
}
