#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// A process started inside one of a PeerNetwork's namespaces, in a process group of its own, with
// stdin from /dev/null and stdout/stderr appended to logFile(). Use it from the test's thread.
// Dropping the last reference kills the process (SIGKILL to its group) and reaps it.
class PeerProcess {
 public:
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& logFile() const { return logFile_; }

  // SIGTERM to the process alone: UPnP peers send their byebye before they leave.
  void terminate();
  // SIGKILL to the whole group: the peer vanishes without a word.
  void kill();

  // Waits at most `limit` for the process to end; its waitpid status, or nothing while it runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  bool running();
  // Waits at most `limit` until the log holds `text`; false when time ran out or the process ended
  // without writing it.
  bool waitForLog(std::string_view text, std::chrono::milliseconds limit);
  // Waits at most `limit` until the process has a handler for `signal` (the kernel's SigCgt): a
  // peer that installs its SIGTERM handler only after it says it is ready would otherwise die of a
  // terminate() that comes early, without its goodbye.
  bool waitUntilCatching(int signal, std::chrono::milliseconds limit);

 private:
  friend class PeerNetwork;
  PeerProcess(pid_t pid, int pidFd, std::filesystem::path logFile);

  pid_t pid_;
  int pidFd_;
  std::optional<int> status_;
  std::filesystem::path logFile_;
};

// A UPnP peer started by PeerNetwork.
// The full path of an installed program: a path as given, else the first in PATH or the system
// folders (sbin too, which a non-login PATH may lack); empty when there is none.
std::string findProgram(const std::string& name);

struct PeerService {
  std::shared_ptr<PeerProcess> process;
  std::string uuid;      // without the "uuid:" prefix
  std::string location;  // the description URL it advertises
  // False when the peer did not come up in time; its log is printed when the test fails.
  bool ready = false;
};

// A private IPv4 network of network namespaces for tests against real peers: an "app" namespace
// (198.18.0.1/24) and `peerCount` "peer" namespaces (198.18.0.2, .3, ...), each linked by a veth
// pair to one bridge living in a namespace of its own, so that all of them share one segment and
// SSDP multicast reaches everyone. Every namespace has loopback up and a 224.0.0.0/4 route on its
// link; nothing is connected to the machine's own network, so multicast never leaves.
// Names carry the process id and a counter, so parallel tests never collide. The destructor kills
// every process left in the namespaces and deletes them (their links go with them), also when the
// test failed; then it prints the tail of every peer log.
//
// Running the code under test inside the app namespace: network namespaces belong to threads, and
// sockets to the namespace of the thread that made them, so entering the namespace from a test
// thread would leave the app's io and callback threads (and singletons made earlier or later) on
// the wrong side. Instead, runTestInApp() runs the current test again in a fresh copy of the test
// binary under `ip netns exec`, where every thread is in the app namespace:
//
//   TEST(PeerSuite, Case) {
//     if (PeerNetwork::insideApp()) {           // the copy inside the app namespace
//       auto location = PeerNetwork::appValue("location");
//       ...                                      // the actual test
//       return;
//     }
//     PeerNetwork network;
//     if (!network.available()) GTEST_SKIP() << network.unavailableReason();
//     auto renderer = network.startRenderer("Test TV", uuid);
//     ASSERT_TRUE(renderer.ready);
//     network.runTestInApp({{"location", renderer.location}});
//   }
//
// Any other program runs in the app namespace with runInApp(), or by hand with
// `ip netns exec <appNamespace()> <program>`.
class PeerNetwork {
 public:
  static constexpr const char* kAppAddress = "198.18.0.1";
  // The second network of a computer on two (a docking station, a VPN, a second adapter): its
  // own bridge, the app at .1 and its peers from .2 on. It shares the LAN's first two octets.
  static constexpr const char* kOtherAppAddress = "198.18.7.1";
  static constexpr int kMaxPeers = 16;

  // How the app's namespace is linked. The default is the LAN alone. With a second network the
  // app has two links, the LAN's second by index unless `lanFirst`, and the default route goes
  // by the LAN (as the home network holds it).
  struct Layout {
    int lanPeers = 1;
    bool otherNetwork = false;
    bool lanFirst = false;
    // The app's address on the other network; empty leaves its link without IPv4 (a network it
    // is about to move to).
    std::string otherAppAddress = kOtherAppAddress;
    int otherPeers = 0;  // their indices follow the LAN's peers
  };
  static constexpr int kRendererPort = 49152;
  static constexpr int kMediaServerPort = 8200;

  explicit PeerNetwork(int peerCount = 1);
  explicit PeerNetwork(const Layout& layout);
  ~PeerNetwork();
  PeerNetwork(const PeerNetwork&) = delete;
  PeerNetwork& operator=(const PeerNetwork&) = delete;

  // False when not root, when `ip` is missing or when the system refused to make a namespace;
  // the reason is a sentence for GTEST_SKIP.
  bool available() const { return reason_.empty(); }
  const std::string& unavailableReason() const { return reason_; }

  const std::string& appNamespace() const { return appNamespace_; }
  const std::string& appInterface() const { return appInterface_; }
  // The app's link to the other network; empty without one.
  const std::string& otherInterface() const { return otherInterface_; }
  int peerCount() const { return static_cast<int>(peers_.size()); }
  const std::string& peerNamespace(int peer = 0) const { return peers_.at(peer).ns; }
  const std::string& peerInterface(int peer = 0) const { return peers_.at(peer).interface; }
  static std::string peerAddress(int peer = 0);
  // The address of peer `peer` of this network, on the LAN or on the other network.
  std::string addressOf(int peer) const;
  static std::string otherPeerAddress(int peer = 0);
  // A folder for configuration, databases and logs, removed with the network.
  const std::filesystem::path& workDir() const { return work_.path(); }

  // Starts args[0] (looked up in PATH, /usr/sbin and /sbin) inside a namespace without a shell.
  // Null when it could not be started (the test has then failed).
  std::shared_ptr<PeerProcess> runInPeer(const std::vector<std::string>& args, int peer = 0);
  std::shared_ptr<PeerProcess> runInApp(const std::vector<std::string>& args);
  // The same from any process, the copy inside the app namespace included, into the namespace
  // named `ns`, with output appended to `log`; a peer that comes while the test runs. The
  // network's destructor kills it with the rest of its namespace.
  static std::shared_ptr<PeerProcess> runInNamespace(const std::string& ns, const std::vector<std::string>& args,
                                                     const std::filesystem::path& log);

  // gmediarender on kRendererPort with GStreamer's fake sinks; waits (bounded) until it is
  // advertising.
  PeerService startRenderer(const std::string& friendlyName, const std::string& uuid, int peer = 0);
  // The command line of such a renderer on `interface`, for runInNamespace().
  static std::vector<std::string> rendererCommand(const std::string& interface, const std::string& friendlyName,
                                                  const std::string& uuid);
  // minidlnad on kMediaServerPort serving `mediaDir`, with its own configuration, database and
  // log under workDir(); waits (bounded) until it listens and has scanned the folder.
  PeerService startMediaServer(const std::filesystem::path& mediaDir, int notifyIntervalSeconds, int peer = 0,
                               const std::string& friendlyName = "Test Media");

  // Runs the current test in a copy of this binary inside the app namespace and waits for it at
  // most `limit`; the copy's output is echoed, and the current test fails when the copy fails,
  // does not run the test or overruns. `values` (keys of letters, digits and '_') reach the copy
  // through appValue().
  void runTestInApp(const std::map<std::string, std::string>& values = {},
                    std::chrono::milliseconds limit = peerlimits::kTestCopy);
  // True in the copy started by runTestInApp(), for the test it was started for.
  static bool insideApp();
  static std::string appValue(const std::string& key);
  // Gives `interface` of the calling process's namespace the address `to` instead of `from` (both
  // /24), as a DHCP lease that changes hands out; for the copy inside the app namespace. Empty on
  // success, else the reason.
  static std::string changeAddress(const std::string& interface, const std::string& from, const std::string& to);
  // The same from one interface to another (both /24): the computer leaves one network for
  // another.
  static std::string moveAddress(const std::string& fromInterface, const std::string& from,
                                 const std::string& toInterface, const std::string& to);
  // Adds (`present`) or removes `address` (/24) on `interface` of the calling process's namespace,
  // the link staying up: the computer joins or leaves that network. Empty on success, else the
  // reason.
  static std::string setAddress(const std::string& interface, const std::string& address, bool present);

 private:
  struct Peer {
    std::string ns;
    std::string interface;
    std::string address;
  };

  bool setUp(const Layout& layout);
  bool ip(const std::vector<std::string>& args);
  bool joinBridge(const std::string& ns, const std::string& interface, const std::string& bridgeSide,
                  const std::string& address, const std::string& linkLocal, const std::string& bridge,
                  bool multicastRoute = true);
  std::shared_ptr<PeerProcess> runIn(const std::string& ns, const std::vector<std::string>& args,
                                     std::filesystem::path log = {});
  void deleteOrphanedNamespaces();
  void killNamespaceProcesses(const std::string& ns);

  TempDir work_;
  std::string reason_;
  std::string ipPath_;
  std::string tag_;
  std::string bridgeNamespace_;
  std::string appNamespace_;
  std::string appInterface_;
  std::string otherInterface_;
  std::vector<Peer> peers_;
  std::vector<std::string> namespaces_;
  std::vector<std::shared_ptr<PeerProcess>> processes_;
  int logCounter_ = 0;
};

}  // namespace testsupport
