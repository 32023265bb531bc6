#pragma once

#include <string>

// What the server library screen remembers between visits: whether its network-problem notice
// applies, and for which server. Main thread only.
class ExceptionManager {
 public:
  static ExceptionManager& shared() {
    static ExceptionManager instance;
    return instance;
  }

  bool shouldNetCheck = false;
  std::string lastServerName;
};
