#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The error lines the platform layers log while it lives: it holds the log's one handler, and
// gives it back to the default (stderr) at the end. Lines may come from any thread.
class LoggedErrors {
 public:
  LoggedErrors();
  ~LoggedErrors();
  LoggedErrors(const LoggedErrors&) = delete;
  LoggedErrors& operator=(const LoggedErrors&) = delete;

  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Whether a library whose file name holds `name` is mapped into this process.
bool isLibraryMapped(const std::string& name);

}  // namespace testsupport
