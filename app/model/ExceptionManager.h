#pragma once

#include <string>

// What the media server screens (the library and its folders) remember between visits: whether
// their network-problem notice applies, and for which server. A loss holds only while that server
// is away: the screens that show it clear it once they see the server registered again. Main
// thread only.
class ExceptionManager {
 public:
  static ExceptionManager& shared() {
    static ExceptionManager instance;
    return instance;
  }

  bool shouldNetCheck = false;
  std::string lastServerName;
  // The id of the server the loss is about, to tell its return from another server's (names are
  // the user's to choose and need not differ).
  std::string lastServerId;
};
