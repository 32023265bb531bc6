#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PeerNetwork.h"

namespace peertest {

// The whole program (BeamoraPRO), headless in the app namespace of a PeerNetwork, with XDG folders
// of its own under the network's work folder. Use it from the test's thread.
class RunningApp {
 public:
  // Starts the program; `environment` holds extra "NAME=value" entries. started() tells whether it
  // could be started (the test has failed otherwise).
  explicit RunningApp(testsupport::PeerNetwork& network, const std::vector<std::string>& environment = {});

  bool started() const { return process_ != nullptr; }
  testsupport::PeerProcess& process() { return *process_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

  // The documents folder ("BeamoraPRO" in the data folder) and the log file in it.
  const std::filesystem::path& documents() const { return documents_; }
  std::filesystem::path logFile() const { return documents_ / "bmalog.txt"; }
  // The whole log, the previous file's lines first when it was rotated, or "(none)".
  std::string logText() const;
  // The size of the log file and of every rotated sibling ("bmalog*") together.
  std::uintmax_t logBytes() const;

  // Polls the log (both files) until one line holds every part; false when time ran out.
  bool waitForLogLine(const std::vector<std::string>& parts, std::chrono::milliseconds limit) const;

  // The resident set (VmRSS) in bytes; absent once the process is gone.
  std::optional<std::size_t> residentBytes() const;

  // The media server's port, read from its start line in the log (waited for at most `limit`).
  std::optional<int> mediaServerPort(std::chrono::milliseconds limit) const;

  // SIGTERM, then waits at most `limit`: the exit status, or absent while it still runs.
  std::optional<int> terminate(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<testsupport::PeerProcess> process_;
  std::filesystem::path documents_;
};

// Runs `body` on a thread of its own that first enters the network namespace `ns` (by name, as in
// /run/netns): every socket the body makes lives in that namespace, so a test can speak from a
// peer's address without a separate program. Joined by the destructor; the body must end by
// itself (bound every loop in count and time).
class NamespaceThread {
 public:
  NamespaceThread(const std::string& ns, std::function<void()> body);
  ~NamespaceThread();
  NamespaceThread(const NamespaceThread&) = delete;
  NamespaceThread& operator=(const NamespaceThread&) = delete;

  void join();
  // Empty when the namespace was entered, else why not (the body did not run).
  std::string error() const;

 private:
  std::thread thread_;
  std::shared_ptr<std::string> error_;
};

// One HTTP/1.1 GET of `path` from host:port over a fresh connection made in the calling thread's
// namespace. The status code of the answer's first line, or absent when no status line arrived
// within `limit` (connect included).
std::optional<int> timedGet(const std::string& host, int port, const std::string& path,
                            std::chrono::milliseconds limit);

}  // namespace peertest
