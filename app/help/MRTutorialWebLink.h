#pragma once

#include <cstdint>
#include <string>

#include "app/help/MRWebLinkController.h"

// A web-link screen that picks its own address before it comes on screen: the end-user agreement
// or the tutorial page of the maker's web site, in the user's language (localeLanguageCode).
// Main thread only.
class MRTutorialWebLink : public MRWebLinkController {
 public:
  // Keys of foundation::ServiceConfiguration: the maker's web site, under which the legal pages
  // lie, and the redirector's link to the tutorial page without its language parameter.
  static constexpr const char* siteBaseUrlKey = "webLink.siteBaseURL";
  static constexpr const char* tutorialLinkKey = "webLink.tutorialLinkURL";

  // 0 shows the legal page, anything else the tutorial page.
  uint64_t webLinkType = 0;

  // The address of the legal page and of the tutorial page in the user's language.
  std::string legalWebLink() const;
  std::string totorialWebLink() const;

 protected:
  void viewWillAppear(bool animated) override;
};
