#include "tests/support/PeerNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <utility>

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Uuid.h"

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Namespace setup is a handful of netlink calls, but they queue for the kernel's network lock
// behind namespaces other tests are tearing down: seconds on a loaded machine. Anything far slower
// is a hung tool.
constexpr milliseconds kCommandLimit = peerlimits::kStart;
// The first start of gmediarender may build GStreamer's plugin registry, which takes seconds, and
// many more on a loaded machine.
constexpr milliseconds kPeerStartLimit = peerlimits::kStart;
constexpr milliseconds kStopLimit = peerlimits::kExit;
constexpr milliseconds kLogPollStep{20};
constexpr size_t kLogTailBytes = 4000;
constexpr size_t kDigestLineBytes = 300;
constexpr const char* kAppTestVariable = "BMA_PEER_APP_TEST";
constexpr const char* kAppValuePrefix = "BMA_PEER_VALUE_";

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct Spawned {
  pid_t pid = -1;
  foundation::FileDescriptor pidFd;
  std::string error;
};

// Starts argv[0] (a path) with stdin from /dev/null and stdout/stderr on `outputFd`. Signals are
// reset, so that a peer reacts to SIGTERM whatever the test runner blocks or ignores.
Spawned spawn(const std::vector<std::string>& args, int outputFd, char* const* environment, bool ownGroup) {
  Spawned result;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDERR_FILENO);

  SpawnAttributes attributes;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  posix_spawnattr_setflags(attributes.get(), flags);
  posix_spawnattr_setsigmask(attributes.get(), &noSignals);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environment);
  if (rc != 0) {
    result.error = "cannot start " + args[0] + ": " + std::strerror(rc);
    return result;
  }
  result.pid = pid;
  // Called directly: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
  result.pidFd = foundation::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (result.pidFd.get() < 0) {
    // Without a pidfd there is no bounded wait; do not leave the process behind.
    result.error = std::string("pidfd_open: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.pid = -1;
  }
  return result;
}

milliseconds remaining(Clock::time_point deadline) {
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

struct CommandResult {
  bool exited = false;
  int status = 0;
  std::string output;
  std::string error;

  bool succeeded() const { return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs a short command to completion, killing it when it overruns `limit`.
CommandResult runCommand(const std::vector<std::string>& args, milliseconds limit) {
  CommandResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  foundation::FileDescriptor readEnd(pipeFds[0]);
  foundation::FileDescriptor writeEnd(pipeFds[1]);
  auto child = spawn(args, writeEnd.get(), environ, false);
  writeEnd = foundation::FileDescriptor();
  if (child.pid < 0) {
    result.error = child.error;
    return result;
  }

  auto deadline = Clock::now() + limit;
  bool outputOpen = true;
  while (Clock::now() < deadline) {
    pollfd fds[2] = {{child.pidFd.get(), POLLIN, 0}, {readEnd.get(), POLLIN, 0}};
    int ready = ::poll(fds, outputOpen ? 2 : 1, static_cast<int>(remaining(deadline).count()));
    if (ready < 0 && errno != EINTR) break;
    if (outputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[4096];
      auto n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
        continue;
      }
      outputOpen = false;
    }
    if (!outputOpen && (fds[0].revents & POLLIN)) break;
  }
  if (::waitpid(child.pid, &result.status, WNOHANG) == child.pid) {
    result.exited = true;
  } else {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    result.error = args[0] + " did not finish within " + std::to_string(limit.count()) + " ms";
  }
  return result;
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

std::string lowerUuid(std::string uuid) {
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
  return uuid;
}

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// "still running", "exited with 0", "ended by signal 15".
std::string describeState(PeerProcess& process) {
  auto status = process.waitForExit(milliseconds(0));
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
  return "ended";
}

std::string tail(const std::string& text) {
  return text.size() <= kLogTailBytes ? text : "..." + text.substr(text.size() - kLogTailBytes);
}

// Whether `line` starts as the app's log lines do: "2026-12-15 14:04:59.504 ...".
bool isLogLine(std::string_view line) {
  if (line.size() < 20 || line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':') return false;
  return std::all_of(line.begin(), line.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

// The failures in a test run's output, each from its "file:line: Failure" line to the blank line
// that ends it or the first log line another thread wrote into it, lines cut short. They go ahead
// of the output, which the app's log makes long and a failed run's report may show only the start
// of.
std::string failureDigest(const std::string& output) {
  std::string digest;
  std::istringstream lines(output);
  std::string line;
  bool inFailure = false;
  while (std::getline(lines, line) && digest.size() < kLogTailBytes) {
    if (!inFailure) {
      inFailure = line.ends_with(": Failure");
    } else if (line.empty() || isLogLine(line)) {
      inFailure = false;
      digest += '\n';
    }
    if (!inFailure) continue;
    digest += line.size() <= kDigestLineBytes ? line : line.substr(0, kDigestLineBytes) + "...";
    digest += '\n';
  }
  return digest;
}

// Copies a child's log to peer-logs/<suite>.<test>/ in the working folder (the test's build
// folder under ctest), which outlives the test's temporary folder. Empty when it could not.
std::filesystem::path keepLog(const std::filesystem::path& log) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "unknown";
  std::replace(name.begin(), name.end(), '/', '_');
  std::error_code error;
  const auto folder = std::filesystem::current_path(error) / "peer-logs" / name;
  std::filesystem::create_directories(folder, error);
  const auto kept = folder / log.filename();
  std::filesystem::copy_file(log, kept, std::filesystem::copy_options::overwrite_existing, error);
  return error ? std::filesystem::path() : kept;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Tools such as ip and minidlnad live in sbin, which a non-login PATH may lack.
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// ---- PeerProcess

PeerProcess::PeerProcess(pid_t pid, int pidFd, std::filesystem::path logFile)
    : pid_(pid), pidFd_(pidFd), logFile_(std::move(logFile)) {}

PeerProcess::~PeerProcess() {
  if (running()) {
    kill();
    waitForExit(kStopLimit);
  }
  ::close(pidFd_);
}

void PeerProcess::terminate() {
  if (!status_) ::kill(pid_, SIGTERM);
}

void PeerProcess::kill() {
  if (!status_) ::kill(-pid_, SIGKILL);
}

std::optional<int> PeerProcess::waitForExit(milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    auto left = remaining(deadline);
    if (left.count() == 0) break;
    pollfd fd{pidFd_, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  return status_;
}

bool PeerProcess::running() {
  return !waitForExit(milliseconds(0));
}

bool PeerProcess::waitForLog(std::string_view text, milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    bool ended = !running();
    if (readFile(logFile_).find(text) != std::string::npos) return true;
    if (ended || Clock::now() >= deadline) return false;
    // Waking on the process's exit or after a short step: logs have no change notification
    // that works for every writer.
    waitForExit(std::min(kLogPollStep, remaining(deadline)));
  }
}

bool PeerProcess::waitUntilCatching(int signal, milliseconds limit) {
  const auto statusFile = std::filesystem::path("/proc") / std::to_string(pid_) / "status";
  const uint64_t bit = uint64_t{1} << (signal - 1);
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (!running()) return false;
    std::istringstream lines(readFile(statusFile));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.starts_with("SigCgt:")) continue;
      if (std::strtoull(line.c_str() + std::strlen("SigCgt:"), nullptr, 16) & bit) return true;
      break;
    }
    if (Clock::now() >= deadline) return false;
    waitForExit(std::min(kLogPollStep, remaining(deadline)));
  }
}

// ---- PeerNetwork

namespace {

// The first line of a report of AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer and
// ThreadSanitizer.
constexpr std::string_view kSanitizerReportMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                        ": runtime error: ", "WARNING: ThreadSanitizer"};

}  // namespace

PeerNetwork::PeerNetwork(int peerCount) : PeerNetwork(Layout{.lanPeers = peerCount}) {}

PeerNetwork::PeerNetwork(const Layout& layout) {
  if (!setUp(layout) && reason_.empty()) reason_ = "the test network could not be set up";
}

PeerNetwork::~PeerNetwork() {
  // A sanitizer build's programs report on their standard error and run on (or exit with a code the
  // test may not look at): a report in any of them fails the test.
  for (const auto& process : processes_) {
    const std::string log = readFile(process->logFile());
    for (const std::string_view marker : kSanitizerReportMarkers) {
      const size_t at = log.find(marker);
      if (at == std::string::npos) continue;
      ADD_FAILURE() << process->logFile().filename().string()
                    << " has a sanitizer report: " << log.substr(at, log.find('\n', at) - at);
      break;
    }
  }
  if (::testing::Test::HasFailure()) {
    // Whether a peer was still there tells a peer that left (a signal from outside the test, a
    // crash) from a fault of the code under test.
    // The tail shows here; the whole log (a sanitizer's stacks are long) is kept beside the test.
    for (const auto& process : processes_) {
      const auto kept = keepLog(process->logFile());
      std::cout << "---- " << process->logFile().filename().string() << " (pid " << process->pid() << ", "
                << describeState(*process) << ")\n"
                << tail(readFile(process->logFile()))
                << "\n---- whole log: " << (kept.empty() ? std::string("not kept") : kept.string()) << std::endl;
    }
  }
  for (const auto& process : processes_) {
    process->kill();
    process->waitForExit(kStopLimit);
  }
  // Anything a peer started on its own (a scanner, a plugin helper) is not our child.
  for (const auto& ns : namespaces_) killNamespaceProcesses(ns);
  // Deleting a namespace deletes its links; the veth peers and the bridge go with them.
  for (auto ns = namespaces_.rbegin(); ns != namespaces_.rend(); ++ns) ip({"netns", "del", *ns});
}

std::string PeerNetwork::peerAddress(int peer) {
  return "198.18.0." + std::to_string(2 + peer);
}

std::string PeerNetwork::otherPeerAddress(int peer) {
  return "198.18.7." + std::to_string(2 + peer);
}

std::string PeerNetwork::addressOf(int peer) const {
  if (peer < 0 || peer >= peerCount()) return {};
  return peers_[peer].address;
}

bool PeerNetwork::setUp(const Layout& layout) {
  const int peerCount = layout.lanPeers + layout.otherPeers;
  if (::geteuid() != 0) {
    reason_ = "peer tests need root to create network namespaces";
    return false;
  }
  ipPath_ = findProgram("ip");
  if (ipPath_.empty()) {
    reason_ = "peer tests need `ip` (iproute2) to create network namespaces";
    return false;
  }
  if (layout.lanPeers < 1 || layout.otherPeers < 0 || peerCount > kMaxPeers ||
      (layout.otherPeers > 0 && !layout.otherNetwork)) {
    ADD_FAILURE() << "PeerNetwork supports 1 to " << kMaxPeers << " peers, not " << peerCount;
    reason_ = "bad peer count";
    return false;
  }

  // A test process killed at its time limit leaves its namespaces behind: the first network of
  // each process deletes those whose process is gone, so that they do not pile up run after run.
  static std::once_flag swept;
  std::call_once(swept, [this] { deleteOrphanedNamespaces(); });

  // Interface names have at most 15 characters: "bma" + tag + role + index stays within that.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 8 && appNamespace_.empty(); ++attempt) {
    std::ostringstream tag;
    tag << std::hex << ::getpid() << "n" << (counter++ % 256);
    auto candidate = "bma-app-" + tag.str();
    auto result = runCommand({ipPath_, "netns", "add", candidate}, kCommandLimit);
    if (result.succeeded()) {
      tag_ = tag.str();
      appNamespace_ = candidate;
      namespaces_.push_back(candidate);
    } else if (result.output.find("exists") == std::string::npos) {
      // A left-over namespace of an earlier run with the same pid is retried under another
      // name; anything else means namespaces are not allowed here.
      reason_ = "`ip netns add` is not available here: " + (result.error.empty() ? result.output : result.error);
      while (!reason_.empty() && reason_.back() == '\n') reason_.pop_back();
      return false;
    }
  }
  if (appNamespace_.empty()) return false;

  bridgeNamespace_ = "bma-br-" + tag_;
  if (!ip({"netns", "add", bridgeNamespace_})) return false;
  namespaces_.push_back(bridgeNamespace_);
  for (int i = 0; i < peerCount; ++i) {
    const bool onLan = i < layout.lanPeers;
    Peer peer{"bma-peer" + std::to_string(i) + "-" + tag_, "bma" + tag_ + "p" + std::to_string(i),
              onLan ? peerAddress(i) : otherPeerAddress(i - layout.lanPeers)};
    if (!ip({"netns", "add", peer.ns})) return false;
    namespaces_.push_back(peer.ns);
    peers_.push_back(peer);
  }

  // Snooping off: without an IGMP querier on the segment the bridge would otherwise learn group
  // membership only from joins it happened to see, and drop multicast to members it missed.
  auto bridge = "bma" + tag_ + "b";
  if (!ip({"-n", bridgeNamespace_, "link", "add", bridge, "type", "bridge", "mcast_snooping", "0"}) ||
      !ip({"-n", bridgeNamespace_, "link", "set", bridge, "up"}) ||
      !ip({"-n", bridgeNamespace_, "link", "set", "lo", "up"}))
    return false;

  // The other network has a bridge of its own: nothing crosses between the two segments.
  auto otherBridge = "bma" + tag_ + "c";
  if (layout.otherNetwork &&
      (!ip({"-n", bridgeNamespace_, "link", "add", otherBridge, "type", "bridge", "mcast_snooping", "0"}) ||
       !ip({"-n", bridgeNamespace_, "link", "set", otherBridge, "up"})))
    return false;

  // Links are numbered in the order they are made: the first made is the first listed.
  appInterface_ = "bma" + tag_ + "a";
  auto joinLan = [&] {
    return joinBridge(appNamespace_, appInterface_, "bma" + tag_ + "A", std::string(kAppAddress), "fe80::1", bridge);
  };
  auto joinOther = [&] {
    otherInterface_ = "bma" + tag_ + "o";
    // One multicast route per namespace: the LAN keeps it; the app's sockets name their
    // interface for multicast anyway.
    return joinBridge(appNamespace_, otherInterface_, "bma" + tag_ + "O", layout.otherAppAddress, "fe80::1:1",
                      otherBridge, false);
  };
  if (layout.otherNetwork && !layout.lanFirst && !joinOther()) return false;
  if (!joinLan()) return false;
  if (layout.otherNetwork && layout.lanFirst && !joinOther()) return false;
  if (layout.otherNetwork &&
      !ip({"-n", appNamespace_, "route", "add", "default", "via", "198.18.0.254", "dev", appInterface_}))
    return false;
  for (int i = 0; i < peerCount; ++i) {
    if (!joinBridge(peers_[i].ns, peers_[i].interface, "bma" + tag_ + "P" + std::to_string(i), peers_[i].address,
                    "fe80::" + std::to_string(2 + i), i < layout.lanPeers ? bridge : otherBridge))
      return false;
  }
  return true;
}

bool PeerNetwork::joinBridge(const std::string& ns, const std::string& interface, const std::string& bridgeSide,
                             const std::string& address, const std::string& linkLocal, const std::string& bridge,
                             bool multicastRoute) {
  // libupnp binds the link's IPv6 address too and fails while duplicate address detection keeps it
  // tentative, retrying once a second: a fixed address without detection makes peers start at once.
  return ip({"-n", bridgeNamespace_, "link", "add", bridgeSide, "type", "veth", "peer", "name", interface, "netns",
             ns}) &&
         ip({"-n", bridgeNamespace_, "link", "set", bridgeSide, "master", bridge, "up"}) &&
         (address.empty() || ip({"-n", ns, "addr", "add", address + "/24", "dev", interface})) &&
         ip({"-n", ns, "link", "set", interface, "addrgenmode", "none"}) &&
         ip({"-n", ns, "addr", "add", linkLocal + "/64", "dev", interface, "nodad"}) &&
         ip({"-n", ns, "link", "set", interface, "up"}) && ip({"-n", ns, "link", "set", "lo", "up"}) &&
         (!multicastRoute || ip({"-n", ns, "route", "add", "224.0.0.0/4", "dev", interface}));
}

bool PeerNetwork::ip(const std::vector<std::string>& args) {
  std::vector<std::string> command{ipPath_};
  command.insert(command.end(), args.begin(), args.end());
  auto result = runCommand(command, kCommandLimit);
  if (result.succeeded()) return true;
  auto why = result.error.empty() ? result.output : result.error;
  if (reason_.empty()) reason_ = "`" + joined(command) + "` failed: " + why;
  ADD_FAILURE() << "`" << joined(command) << "` failed: " << why;
  return false;
}

void PeerNetwork::deleteOrphanedNamespaces() {
  // "bma-app-<pid in hex>n<k>", "bma-br-…" and "bma-peer<i>-…": the pid is the test process's.
  static const std::regex kOurs("bma-(app|br|peer[0-9]+)-([0-9a-f]+)n[0-9a-f]+");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    const auto name = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, kOurs)) continue;
    const auto owner = static_cast<pid_t>(std::stoul(match[2].str(), nullptr, 16));
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    killNamespaceProcesses(name);
    runCommand({ipPath_, "netns", "del", name}, kCommandLimit);
  }
}

void PeerNetwork::killNamespaceProcesses(const std::string& ns) {
  auto result = runCommand({ipPath_, "netns", "pids", ns}, kCommandLimit);
  std::istringstream pids(result.output);
  for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
}

std::shared_ptr<PeerProcess> PeerNetwork::runIn(const std::string& ns, const std::vector<std::string>& args,
                                                std::filesystem::path log) {
  if (!available()) {
    ADD_FAILURE() << "no test network: " << reason_;
    return nullptr;
  }
  if (log.empty()) {
    auto program = args.empty() ? std::string() : findProgram(args[0]);
    log = work_.path() /
          (std::to_string(++logCounter_) + "-" + std::filesystem::path(program).filename().string() + ".log");
  }
  auto process = runInNamespace(ns, args, log);
  if (process) processes_.push_back(process);
  return process;
}

std::shared_ptr<PeerProcess> PeerNetwork::runInNamespace(const std::string& ns, const std::vector<std::string>& args,
                                                         const std::filesystem::path& log) {
  auto ipPath = findProgram("ip");
  auto program = args.empty() ? std::string() : findProgram(args[0]);
  if (program.empty() || ipPath.empty()) {
    ADD_FAILURE() << "program not found: " << (args.empty() ? "(none)" : args[0]) << " or ip";
    return nullptr;
  }
  foundation::FileDescriptor logFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (logFd.get() < 0) {
    ADD_FAILURE() << "cannot create " << log << ": " << std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> command{ipPath, "netns", "exec", ns, program};
  command.insert(command.end(), args.begin() + 1, args.end());
  // `ip netns exec` enters the namespace and execs the program in place: the pid is the peer's.
  auto child = spawn(command, logFd.get(), environ, true);
  if (child.pid < 0) {
    ADD_FAILURE() << child.error;
    return nullptr;
  }
  return std::shared_ptr<PeerProcess>(new PeerProcess(child.pid, child.pidFd.release(), log));
}

std::shared_ptr<PeerProcess> PeerNetwork::runInPeer(const std::vector<std::string>& args, int peer) {
  if (peer < 0 || peer >= peerCount()) {
    ADD_FAILURE() << "no peer namespace " << peer;
    return nullptr;
  }
  return runIn(peers_[peer].ns, args);
}

std::shared_ptr<PeerProcess> PeerNetwork::runInApp(const std::vector<std::string>& args) {
  return runIn(appNamespace_, args);
}

PeerService PeerNetwork::startRenderer(const std::string& friendlyName, const std::string& uuid, int peer) {
  PeerService service;
  service.uuid = uuid;
  service.location = "http://" + addressOf(peer) + ":" + std::to_string(kRendererPort) + "/description.xml";
  if (peer < 0 || peer >= peerCount()) {
    ADD_FAILURE() << "no peer namespace " << peer;
    return service;
  }
  service.process = runIn(peers_[peer].ns, rendererCommand(peers_[peer].interface, friendlyName, uuid),
                          work_.path() / (std::to_string(++logCounter_) + "-gmediarender.log"));
  // Printed once the device is registered with libupnp and its first alive messages are out; its
  // SIGTERM handler, which sends the goodbye, comes a moment later.
  service.ready = service.process && service.process->waitForLog("Ready for rendering.", kPeerStartLimit) &&
                  service.process->waitUntilCatching(SIGTERM, kPeerStartLimit);
  return service;
}

std::vector<std::string> PeerNetwork::rendererCommand(const std::string& interface, const std::string& friendlyName,
                                                      const std::string& uuid) {
  // GStreamer's HTTP source takes libsoup 3 unless libsoup 2 is already loaded, and on libsoup 3
  // the renderer now and then dies of a null pointer in libsoup when it plays an item after
  // another: on libsoup 2 it plays the same items without that crash.
  return {"env",
          "LD_PRELOAD=libsoup-2.4.so.1",
          "gmediarender",
          "--interface-name",
          interface,
          "--port",
          std::to_string(kRendererPort),
          "--friendly-name",
          friendlyName,
          "--uuid",
          uuid,
          "--gstout-audiopipe=fakesink sync=true",
          "--gstout-videopipe=fakesink sync=true",
          "--logfile",
          "stderr"};
}

PeerService PeerNetwork::startMediaServer(const std::filesystem::path& mediaDir, int notifyIntervalSeconds, int peer,
                                          const std::string& friendlyName) {
  PeerService service;
  service.uuid = lowerUuid(foundation::makeUuid());
  service.location = "http://" + addressOf(peer) + ":" + std::to_string(kMediaServerPort) + "/rootDesc.xml";
  if (peer < 0 || peer >= peerCount()) {
    ADD_FAILURE() << "no peer namespace " << peer;
    return service;
  }
  auto dir = work_.path() / ("minidlna-" + std::to_string(++logCounter_));
  std::filesystem::create_directories(dir / "db");
  auto media = std::filesystem::absolute(mediaDir).lexically_normal().string();
  while (media.size() > 1 && media.back() == '/') media.pop_back();
  writeFile(dir / "minidlna.conf",
            "media_dir=" + media + "\n" + "db_dir=" + (dir / "db").string() + "\n" + "log_dir=" + dir.string() + "\n" +
                "port=" + std::to_string(kMediaServerPort) + "\n" + "friendly_name=" + friendlyName + "\n" +
                "uuid=" + service.uuid + "\n" + "network_interface=" + peers_[peer].interface + "\n" +
                "notify_interval=" + std::to_string(notifyIntervalSeconds) + "\n" + "inotify=no\n");
  // -S keeps it in the foreground; -R rebuilds the database; the pid file stays out of /run.
  // minidlnad appends its own log to log_dir/minidlna.log: its stdout and stderr join it there.
  service.process =
      runIn(peers_[peer].ns,
            {"minidlnad", "-f", (dir / "minidlna.conf").string(), "-S", "-R", "-P", (dir / "minidlna.pid").string()},
            dir / "minidlna.log");
  if (!service.process) return service;
  service.ready = service.process->waitForLog("HTTP listening on port", kPeerStartLimit) &&
                  service.process->waitForLog("Scanning " + media + " finished", kPeerStartLimit);
  return service;
}

void PeerNetwork::runTestInApp(const std::map<std::string, std::string>& values, milliseconds limit) {
  if (!available()) {
    ADD_FAILURE() << "no test network: " << reason_;
    return;
  }
  auto test = currentTestName();
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (test.empty() || error) {
    ADD_FAILURE() << "cannot tell which test binary and test to run in the app namespace";
    return;
  }

  // The copy runs exactly this test, without sharding or result files of the outer run.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.rfind("GTEST_", 0) == 0 || text.rfind(kAppTestVariable, 0) == 0 || text.rfind(kAppValuePrefix, 0) == 0)
      continue;
    environment.emplace_back(text);
  }
  environment.push_back(std::string(kAppTestVariable) + "=" + test);
  for (const auto& [key, value] : values) environment.push_back(kAppValuePrefix + key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  auto log = work_.path() / (std::to_string(++logCounter_) + "-app-test.log");
  foundation::FileDescriptor logFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (logFd.get() < 0) {
    ADD_FAILURE() << "cannot create " << log << ": " << std::strerror(errno);
    return;
  }
  auto child =
      spawn({ipPath_, "netns", "exec", appNamespace_, self.string(), "--gtest_filter=" + test, "--gtest_color=no"},
            logFd.get(), envp.data(), true);
  if (child.pid < 0) {
    ADD_FAILURE() << child.error;
    return;
  }
  PeerProcess copy(child.pid, child.pidFd.release(), log);
  auto status = copy.waitForExit(limit);
  auto output = readFile(log);
  const std::string digest = failureDigest(output);
  std::cout << "---- " << test << " inside " << appNamespace_ << "\n";
  if (!digest.empty()) std::cout << "---- its failures (the whole output follows)\n" << digest;
  std::cout << output << "----" << std::endl;
  if (!status) {
    ADD_FAILURE() << test << " did not finish within " << limit.count() << " ms inside the app namespace";
  } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    ADD_FAILURE() << test << " failed inside the app namespace (output above)";
  } else if (output.find("[  PASSED  ] 1 test.") == std::string::npos) {
    ADD_FAILURE() << test << " did not run inside the app namespace (output above)";
  }
}

bool PeerNetwork::insideApp() {
  const char* test = std::getenv(kAppTestVariable);
  return test && test == currentTestName();
}

std::string PeerNetwork::appValue(const std::string& key) {
  const char* value = std::getenv((kAppValuePrefix + key).c_str());
  return value ? value : "";
}

std::string PeerNetwork::changeAddress(const std::string& interface, const std::string& from, const std::string& to) {
  return moveAddress(interface, from, interface, to);
}

std::string PeerNetwork::moveAddress(const std::string& fromInterface, const std::string& from,
                                     const std::string& toInterface, const std::string& to) {
  // Old one first: with both in one subnet the new one would be a secondary address, which the
  // kernel deletes together with the primary unless it promotes secondaries.
  auto reason = setAddress(fromInterface, from, false);
  return reason.empty() ? setAddress(toInterface, to, true) : reason;
}

std::string PeerNetwork::setAddress(const std::string& interface, const std::string& address, bool present) {
  auto ipPath = findProgram("ip");
  if (ipPath.empty()) return "`ip` not found";
  std::vector<std::string> command{ipPath, "addr", present ? "add" : "del", address + "/24", "dev", interface};
  auto result = runCommand(command, kCommandLimit);
  if (result.succeeded()) return {};
  return "`" + joined(command) + "` failed: " + (result.error.empty() ? result.output : result.error);
}

}  // namespace testsupport
