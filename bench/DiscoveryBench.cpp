// Discovery latency against a real renderer: the time from the control point's start to
// "deviceAdded" for gmediarender, against the reference SSDP tool (`gssdp-discover`) reporting the
// same renderer, both in a private network of namespaces. The rounds alternate, so that both
// meet the same peer in the same state.
//
//   discovery_bench [rounds]      (root; prints a note and exits 0 without root or namespaces)
//
// The outer process builds the network and starts the renderer; a copy of this program inside the
// app namespace runs the rounds and writes the figures to a file the outer process prints.

#include "app/model/DataModel.h"
#include "app/model/DeviceNotifications.h"
#include "app/streaming/UPnPControlPoint.h"
#include "bench/PeerBenchSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/PeerNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using benchsupport::Clock;
using benchsupport::findProgram;
using benchsupport::median;
using benchsupport::secondsSince;
using testsupport::PeerNetwork;

constexpr int kDefaultRounds = 7;
constexpr int kMaxRounds = 50;
// One round's bound: the start delay, the renderer's answer delay of up to MX (3 s) and the
// description fetch, several times over.
constexpr double kRoundLimit = 12.0;
constexpr int kReferenceTimeoutSeconds = 10;
constexpr const char* kRendererName = "Bench TV";

// A child whose stdout is read through a pipe; killed (with its group) and reaped when dropped.
class PipedChild {
 public:
  explicit PipedChild(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readFd_ = fds[0];
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~PipedChild() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (readFd_ >= 0) ::close(readFd_);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  bool started() const { return pid_ > 0; }

  // The next complete line, waiting until `deadline`; nothing when time ran out or output ended.
  std::optional<std::string> readLine(Clock::time_point deadline) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{readFd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      auto n = ::read(readFd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
  std::string buffer_;
};

// Seconds from starting the tool to its "resource available" report whose USN names the
// renderer. Its reports of other devices and services come first or later and are skipped, as are
// the "resource unavailable" lines it prints for everything when it exits.
std::optional<double> referenceRound(const std::string& stdbuf, const std::string& discover,
                                     const std::string& interface, const std::string& uuid) {
  auto start = Clock::now();
  // Line-buffered: its stdout is a pipe, and a fully buffered report would arrive at exit.
  PipedChild tool({stdbuf, "-oL", discover, "-i", interface, "-n", std::to_string(kReferenceTimeoutSeconds)});
  if (!tool.started()) return std::nullopt;
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRoundLimit));
  std::optional<double> availableAt;
  while (auto line = tool.readLine(deadline)) {
    auto text = std::string(foundation::trim(*line, " \t\r"));
    if (text == "resource available") {
      availableAt = secondsSince(start);
    } else if (text.rfind("USN:", 0) == 0) {
      if (availableAt && foundation::trim(std::string_view(text).substr(4), " \t\r").rfind("uuid:" + uuid, 0) == 0)
        return availableAt;
      availableAt.reset();
    } else if (text.rfind("resource", 0) == 0) {
      availableAt.reset();
    }
  }
  return std::nullopt;
}

// Seconds from the control point's activation to "deviceAdded" for the renderer. Each round
// starts from a stopped control point with no records, as after a launch.
std::optional<double> controlPointRound(const std::string& rendererId) {
  auto& controlPoint = UPnPControlPoint::shared();
  controlPoint->stop(true);
  controlPoint->clearDevices();
  dispatch::main().runUntilIdle();

  std::optional<double> foundAfter;
  auto start = Clock::now();
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      nullptr, kDeviceAddedNotification, foundation::NotificationCenter::Delivery::postingThread,
      [&](const foundation::Notification& notification) {
        auto device = std::static_pointer_cast<BADevice>(notification.object);
        if (!foundAfter && device && device->id() == rendererId) foundAfter = secondsSince(start);
      });
  controlPoint->onActive();
  dispatch::main().runUntil([&] { return foundAfter.has_value(); }, kRoundLimit);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  controlPoint->stop(true);
  return foundAfter;
}

// Inside the app namespace: argv = self --inside <uuid> <interface> <rounds> <results file>.
int runInside(char** argv) {
  const std::string uuid = argv[2];
  const std::string interface = argv[3];
  const int rounds = std::atoi(argv[4]);
  const std::filesystem::path resultsFile = argv[5];

  testsupport::TempDir root;
  foundation::AppFolders::setRoot(root.path());
  foundation::UserDefaults::resetStandard();
  dispatch::main().useRealClock();

  const auto stdbuf = findProgram("stdbuf");
  const auto discover = findProgram("gssdp-discover");
  std::vector<double> controlPoint;
  std::vector<double> reference;
  for (int round = 0; round < rounds; ++round) {
    if (auto seconds = controlPointRound("uuid:" + uuid)) controlPoint.push_back(*seconds);
    if (auto seconds = referenceRound(stdbuf, discover, interface, uuid)) reference.push_back(*seconds);
  }

  std::ofstream out(resultsFile);
  out.setf(std::ios::fixed);
  out.precision(3);
  out << "control point, start to deviceAdded (s): " << benchsupport::describeRounds(controlPoint, rounds, "found") << "\n";
  out << "gssdp-discover, start to resource available (s): " << benchsupport::describeRounds(reference, rounds, "found") << "\n";
  auto controlPointMedian = median(controlPoint);
  auto referenceMedian = median(reference);
  if (controlPointMedian && referenceMedian) {
    out << "median control point: " << *controlPointMedian << " s\n";
    out << "median gssdp-discover: " << *referenceMedian << " s\n";
    out << "difference without the control point's " << UPnPControlPoint::kStartDelay
        << " s start delay: " << (*controlPointMedian - UPnPControlPoint::kStartDelay - *referenceMedian) << " s\n";
    // The renderer delays each answer by a random part of MX, so the medians of a few rounds
    // scatter; the fastest rounds show the cost of the pipeline alone.
    out << "fastest: control point " << *std::min_element(controlPoint.begin(), controlPoint.end())
        << " s, gssdp-discover " << *std::min_element(reference.begin(), reference.end()) << " s\n";
  }
  return controlPoint.empty() || reference.empty() ? 1 : 0;
}

int runOutside(int rounds) {
  const auto limit = std::chrono::seconds(static_cast<int>(2 * rounds * kRoundLimit) + 30);
  return benchsupport::runBesideRenderer(
      "discovery_bench", {"gmediarender", "gssdp-discover", "stdbuf", "ip"}, kRendererName, limit, rounds,
      [&](const testsupport::PeerNetwork& network, const testsupport::PeerService& renderer, const std::string& self,
          const std::string& results) {
        return std::vector<std::string>{self, "--inside", renderer.uuid, network.appInterface(),
                                        std::to_string(rounds), results};
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--inside") return runInside(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
  if (rounds < 1 || rounds > kMaxRounds) {
    std::cerr << "usage: discovery_bench [rounds, 1 to " << kMaxRounds << "]" << std::endl;
    return 2;
  }
  return runOutside(rounds);
}
