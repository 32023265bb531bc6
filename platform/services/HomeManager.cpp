/*
 * Loads homes and their scenes from a JSON file and runs a scene's command as a child process.
 * Creation posts the load to the main queue, and the delegate is told once it has run; homes set
 * directly beforehand replace the file's. A scene runs on a global queue, because waiting for the
 * program blocks, and its outcome goes back to the main queue. The homes, the delegate and the
 * loaded flag have no lock, and the posted tasks use them on the main queue.
 */
#include "platform/services/HomeManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace services {

namespace {

// Lines about the homes file: what was skipped, and that there is none.
void logLine(foundation::LogLevel level, const std::string& line) {
  foundation::writeLog(level, "home", line);
}

// Lenient with the file: a home or scene without the expected shape is skipped with a line.
std::vector<Home> parseHomes(const std::string& text) {
  std::vector<Home> homes;
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("homes") || !root["homes"].is_array()) {
    logLine(foundation::LogLevel::warning, "the homes file is not an object with a \"homes\" list; no homes");
    return homes;
  }
  for (const auto& entry : root["homes"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
      logLine(foundation::LogLevel::warning, "skipped a home without a name");
      continue;
    }
    Home home;
    home.name = entry["name"].get<std::string>();
    if (entry.contains("primary") && entry["primary"].is_boolean()) home.isPrimary = entry["primary"].get<bool>();
    if (entry.contains("actionSets") && entry["actionSets"].is_array()) {
      for (const auto& set : entry["actionSets"]) {
        if (!set.is_object() || !set.contains("name") || !set["name"].is_string()) {
          logLine(foundation::LogLevel::warning, "skipped a scene without a name in " + home.name);
          continue;
        }
        ActionSet actionSet(set["name"].get<std::string>());
        // A scene without a command is kept with an empty one, and executeActionSet() reports
        // success for it. An empty list in the file is malformed instead, and the scene is
        // skipped.
        if (set.contains("command")) {
          const auto& command = set["command"];
          const bool wellFormed =
              command.is_array() && !command.empty() &&
              std::all_of(command.begin(), command.end(), [](const auto& part) { return part.is_string(); });
          if (!wellFormed) {
            logLine(foundation::LogLevel::warning, "skipped the scene " + actionSet.name + " of " + home.name +
                                                       ": its command is not a list of texts");
            continue;
          }
          for (const auto& part : command) actionSet.command.push_back(part.get<std::string>());
        }
        home.actionSets.push_back(std::move(actionSet));
      }
    }
    homes.push_back(std::move(home));
  }
  return homes;
}

// Blocks until the program ends or the time is up. Returns nothing on success, else a message for
// the user. `command` must not be empty, as its first element is the program.
std::optional<std::string> runCommand(const std::vector<std::string>& command, double timeoutSeconds) {
  const std::string& program = command.front();
  const auto pid = foundation::ChildProcess::spawn(command);
  if (!pid) return "The program \"" + program + "\" could not be started: " + std::strerror(errno);
  int status = 0;
  // The cast keeps fractions of a second, and the steady clock keeps changes of the system time
  // from moving the deadline.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  if (!foundation::ChildProcess::waitUntil(*pid, deadline, status)) {
    // The command and whatever it started.
    foundation::ChildProcess::killAndReap(*pid);
    // A stream prints 2.5 as "2.5", where std::to_string would give "2.500000".
    std::ostringstream text;
    text << "The program \"" << program << "\" did not finish within " << timeoutSeconds << " seconds.";
    return text.str();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status)) {
    return "The program \"" + program + "\" failed with exit status " + std::to_string(WEXITSTATUS(status)) + ".";
  }
  return "The program \"" + program + "\" was stopped by signal " + std::to_string(WTERMSIG(status)) + ".";
}

}  // namespace

std::shared_ptr<HomeManager> HomeManager::make() {
  std::shared_ptr<HomeManager> manager(new HomeManager());
  // The weak pointer lets the manager go away before the task runs; nothing is loaded then.
  dispatch::main().async([weak = std::weak_ptr<HomeManager>(manager)] {
    if (auto self = weak.lock()) self->loadHomes();
  });
  return manager;
}

void HomeManager::setDelegate(const std::weak_ptr<HomeManagerDelegate>& delegate) {
  delegate_ = delegate;
  if (!loaded_) return;  // the pending load tells it
  // Posted rather than called here, so the delegate is not called from within setDelegate(). The
  // task reads `delegate_` when it runs, so a delegate replaced by then is not told.
  dispatch::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->notifyDelegate();
  });
}

void HomeManager::setHomes(std::vector<Home> homes) {
  homes_ = std::move(homes);
  // Keeps a load still pending from overwriting these homes; it then only notifies the delegate.
  loaded_ = true;
}

// Returns a copy of the first home marked primary, should several be, and nothing when none is.
std::optional<Home> HomeManager::primaryHome() const {
  auto found = std::find_if(homes_.begin(), homes_.end(), [](const Home& home) { return home.isPrimary; });
  if (found == homes_.end()) return std::nullopt;
  return *found;
}

void HomeManager::executeActionSet(const ActionSet& actionSet, Completion completion) {
  // Both outcomes pass through here, so the completion is posted to the main queue even when there
  // is no command to run.
  auto finish = [completion = std::move(completion)](std::optional<std::string> error) {
    if (!completion) return;
    dispatch::main().async([completion, error = std::move(error)] { completion(error); });
  };
  if (actionSet.command.empty()) {
    finish(std::nullopt);
    return;
  }
  // Captures copies and not the manager, so a running command does not depend on its lifetime.
  dispatch::global().async([command = actionSet.command, timeout = commandTimeout_, finish = std::move(finish)] {
    finish(runCommand(command, timeout));
  });
}

void HomeManager::loadHomes() {
  if (!loaded_) {
    loaded_ = true;
    const auto file = foundation::AppFolders::config() / kHomesFileName;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
      logLine(foundation::LogLevel::info, "no " + std::string(kHomesFileName) + " in the config folder; no homes");
    } else {
      std::ostringstream text;
      text << stream.rdbuf();
      homes_ = parseHomes(text.str());
    }
  }
  // Also reached when the file is absent or the homes were already set, so the delegate hears of
  // an empty list too.
  notifyDelegate();
}

void HomeManager::notifyDelegate() {
  // The locked pointer keeps the delegate alive for the length of the call.
  if (auto listener = delegate_.lock()) listener->homeManagerDidUpdateHomes(*this);
}

}  // namespace services
