/*
 * Chooses between two web addresses in the user's language and hands the result to the base screen
 * each time the view is about to appear. Both addresses combine a configurable base with an entry
 * from one language table.
 */
#include "app/help/MRTutorialWebLink.h"

#include <array>

#include "platform/foundation/ServiceConfiguration.h"

namespace {

constexpr const char* kDefaultSiteBaseUrl = "http://www.kelo.example";
constexpr const char* kDefaultTutorialLink = "http://www.kelo.example/redir.php?id=bma_tutorial&product=bma";

// Per row of localeLanguageCode: the legal page's language folder and the tutorial's locale.
struct LanguageLinks {
  const char* legal;
  const char* tutorial;
};

// The order must follow the rows of localeLanguageCode. Czech, European Portuguese and Swedish use
// the "enu" legal folder. A shorter list would still compile but leave null pointers in the last
// rows.
constexpr std::array<LanguageLinks, MRWebLinkController::kLanguageCount> kLanguageLinks{{
    {"enu", "cs-CZ"}, {"deu", "de-DE"}, {"ena", "en-US"}, {"eng", "en-US"}, {"enu", "en-US"},
    {"esl", "es-ES"}, {"esp", "es-ES"}, {"frc", "fr-FR"}, {"fra", "fr-FR"}, {"ita", "it-IT"},
    {"jpn", "ja-JP"}, {"kor", "ko-KR"}, {"nld", "nl-NL"}, {"plk", "pl-PL"}, {"ptb", "pt-BR"},
    {"enu", "pt-PT"}, {"rus", "ru-RU"}, {"enu", "sv-SE"}, {"chs", "zh-CN"}, {"cht", "zh-TW"},
}};

const LanguageLinks& currentLinks() {
  const unsigned row = MRWebLinkController::localeLanguageCode();
  return kLanguageLinks[row < kLanguageLinks.size() ? row : MRWebLinkController::kDefaultLanguage];
}

}  // namespace

std::string MRTutorialWebLink::legalWebLink() const {
  const std::string base = foundation::ServiceConfiguration::shared().value(siteBaseUrlKey, kDefaultSiteBaseUrl);
  return base + "/" + currentLinks().legal + "/corp-legal/end-user-agreement.php";
}

std::string MRTutorialWebLink::totorialWebLink() const {
  const std::string link = foundation::ServiceConfiguration::shared().value(tutorialLinkKey, kDefaultTutorialLink);
  // Joined with "&" when the link already has a query, as the default does, giving "&la=de-DE";
  // otherwise with "?".
  return link + (link.find('?') == std::string::npos ? "?" : "&") + "la=" + currentLinks().tutorial;
}

void MRTutorialWebLink::viewWillAppear(bool animated) {
  // Set before the base class runs, so it finds the address for the current type.
  webLink = webLinkType != 0 ? totorialWebLink() : legalWebLink();
  MRWebLinkController::viewWillAppear(animated);
}
