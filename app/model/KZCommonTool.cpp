/*
 * Looks up shared texts, maps the user's language to a service code, checks e-mail addresses and
 * wraps text as HTML. The bundle and the pattern are built on first use as function statics, which
 * C++ initialises once even when several threads arrive together.
 */
#include "app/model/KZCommonTool.h"

#include <array>
#include <regex>
#include <string_view>
#include <utility>

#include "app/model/Util.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"

namespace {

// No address is longer (RFC 5321); the check also keeps the pattern match cheap on pasted text.
constexpr size_t kMaxEmailLength = 254;

const foundation::Bundle& commonBundle() {
  static const foundation::Bundle bundle(foundation::Bundle::main().root() / "KZCommonResource.bundle");
  return bundle;
}

// The names are compared after getLanguageCode has cut the user's region: "zh-Hans-CN" in region
// CN becomes "zh-Hans" and gives "cn". "pt-PT" is matched as it stands when the region is another
// one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kLanguageCodes{{
    {"cs", "cs"}, {"de", "de"}, {"es", "es"}, {"fr", "fr"}, {"it", "it"}, {"ja", "ja"},
    {"ko", "kr"}, {"nl", "nl"}, {"pl", "pl"}, {"pt-BR", "br"}, {"pt", "br"}, {"pt-PT", "br"},
    {"ru", "ru"}, {"sv", "se"}, {"zh-Hans", "cn"}, {"zh-Hant", "tw"},
}};

}  // namespace

std::string KZCommonTool::KZLocalizedString(const std::optional<std::string>& key) {
  if (!key) return "";
  auto text = commonBundle().localizedString(*key);
  // Getting the key itself back means that no text was found, so the Base table is tried next.
  if (text != *key) return text;
  return commonBundle().localizedString(*key, "Localizable", "Base").value_or(*key);
}

std::string KZCommonTool::getLanguageCode() {
  auto languages = foundation::Locale::preferredLanguages();
  if (languages.empty()) return "enu";
  std::string language = languages.front();
  if (auto region = foundation::Locale::regionCode()) {
    auto suffix = "-" + *region;
    if (language.find(suffix) != std::string::npos && language.size() > suffix.size()) {
      language.resize(language.size() - suffix.size());
    }
  }
  for (const auto& [name, code] : kLanguageCodes) {
    if (foundation::equalsIgnoringCase(language, name)) return std::string(code);
  }
  return "enu";
}

bool KZCommonTool::validEmail(const std::string& text) {
  if (text.size() > kMaxEmailLength) return false;
  static const std::regex pattern("^.+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2}[A-Za-z]*$");
  return std::regex_match(text, pattern);
}

std::string KZCommonTool::appendCssStyle(const std::string& text) {
  std::string html = "<div style=\"font-family:verdana, arial, sans-serif; font-size:14px;\">" + text + "</div>";
  replaceAll(html, "\n", "<br>");
  return html;
}
