#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace display {

class WebEngineModule;

// Finds and loads the web engine module (see WebEngineModule.h), once. Only from files named by
// the program itself: never from the current folder or a path from the environment, which a
// page or a launcher could set. The library is never unloaded: Chromium cannot be. While it loads,
// Qt WebEngine's warning that the application was not made for OpenGL is left out of Qt's
// messages: pages draw in software on purpose.
//
// Main thread only.
class WebEngineLoader {
 public:
  // Beside the running program (the folder of /proc/self/exe), then where the build put it.
  static std::vector<std::filesystem::path> defaultCandidates();

  explicit WebEngineLoader(std::vector<std::filesystem::path> candidates = defaultCandidates());

  // Loads the first candidate that loads and answers for this program's interface, on the first
  // call; null when none does, with one error line logged for the whole run.
  WebEngineModule* module();
  // Why module() answered null; empty before the first call and after a load.
  const std::string& error() const { return error_; }

 private:
  std::vector<std::filesystem::path> candidates_;
  bool tried_ = false;
  WebEngineModule* module_ = nullptr;
  std::string error_;
};

}  // namespace display
