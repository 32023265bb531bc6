#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ViewController.h"

namespace uitest {

using EventLog = std::vector<std::string>;

// A controller that writes its appearance and containment events as "<title>.<event>" into a
// shared log, for the container tests.
class LoggingController : public ui::ViewController {
 public:
  LoggingController(std::string name, EventLog& log) : name_(std::move(name)), log_(log) { setTitle(name_); }

  void willMove(ui::ViewController* parent) override { note(parent ? "willMove" : "willMove(nil)"); }
  void didMove(ui::ViewController* parent) override { note(parent ? "didMove" : "didMove(nil)"); }

 protected:
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }

 private:
  void note(const std::string& event) { log_.push_back(name_ + "." + event); }

  std::string name_;
  EventLog& log_;
};

// The appearance events of a log, in order (containment events left out).
inline EventLog appearanceEvents(const EventLog& log) {
  EventLog kept;
  for (const auto& line : log) {
    if (line.find("Appear") != std::string::npos || line.find("Disappear") != std::string::npos) kept.push_back(line);
  }
  return kept;
}

}  // namespace uitest
