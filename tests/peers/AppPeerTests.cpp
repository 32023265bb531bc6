#include "platform/foundation/Uuid.h"
#include "platform/media/HeapTrim.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/LoggedErrors.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Test TV";
// Qt's start, the 1.0 s start delay after the window shows, the renderer's random answer delay of
// up to MX (3 s) and the description fetch fit many times over.
constexpr auto kFoundLimit = peerlimits::kFound;
constexpr auto kExitLimit = peerlimits::kExit;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
// An idle program waits on its queues and sockets: over this watch each thread sleeps between its
// short turns of periodic work (discovery searches, the main loop's timers).
constexpr auto kIdleWatch = 10s;
// Start-up work that runs on after the server is up, and the web engine's start for the first
// start's card, end within this.
constexpr auto kStartSettleLimit = peerlimits::bound(120s);

// CPU clock ticks of each thread of `pid`, by "name/tid".
std::map<std::string, long> threadCpuTicks(pid_t pid) {
  std::map<std::string, long> ticks;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    if (auto thread = peertest::cpuTicks(task.path() / "stat"))
      ticks[thread->first + "/" + task.path().filename().string()] = thread->second;
  }
  return ticks;
}

// Whether the process has a library whose file name holds `name` mapped.
bool maps(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// The real program, headless in the app namespace with folders of its own: it finds the renderer
// once its window shows, and a SIGTERM ends it in order (will-terminate clears the served media).
TEST(AppPeerTest, ProgramFindsTheRendererAndEndsCleanlyOnSigterm) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  auto renderer = network.startRenderer(kRendererName, foundation::makeUuid());
  ASSERT_TRUE(renderer.ready);

  const fs::path documents = network.workDir() / "home" / "data" / "BeamoraPRO";
  for (const char* folder : {"videos", "audios"}) testsupport::writeFile(documents / folder / "stale.mp4", "x");

  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.documents(), documents);

  EXPECT_TRUE(app.waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found; log:\n"
                                                                                << app.logText();
  // Launched: the stale media of the earlier run are gone already.
  EXPECT_FALSE(fs::exists(documents / "videos"));
  // The renderer's description came through the HTTP client, whose library the first transfer loaded.
  EXPECT_TRUE(maps(app.pid(), "libcurl")) << "the description was fetched without libcurl";

  // Converted media of this run go at termination.
  testsupport::writeFile(documents / "audios" / "song.m4a", "x");
  // The media server answers a peer: an unknown path is refused at once.
  const auto port = app.mediaServerPort(kFoundLimit);
  ASSERT_TRUE(port);
  std::optional<int> status;
  peertest::NamespaceThread peer(network.peerNamespace(), [&] {
    status = peertest::timedGet(PeerNetwork::kAppAddress, *port, "/nothing", kAnswerLimit);
  });
  peer.join();
  ASSERT_EQ(peer.error(), "");
  EXPECT_EQ(status, 404);

  const auto exit = app.terminate(kExitLimit);
  ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*exit)) << "ended by signal " << WTERMSIG(*exit);
  EXPECT_EQ(WEXITSTATUS(*exit), 0);
  EXPECT_FALSE(fs::exists(documents / "videos"));
  EXPECT_FALSE(fs::exists(documents / "audios"));
  EXPECT_THAT(app.logText(), HasSubstr("shut down"));
}

// The real program on a computer with two networks, the LAN (with the renderer and the default
// route) on its second interface: it finds the renderer, and when the computer moves to the other
// network while it runs, it hears the system say so, drops the LAN's renderer at once (not at its
// next 15 s search) and finds the new network's renderer.
TEST(AppPeerTest, ProgramFollowsTheComputerToAnotherNetwork) {
  PeerNetwork network(PeerNetwork::Layout{
      .lanPeers = 1, .otherNetwork = true, .lanFirst = false, .otherAppAddress = "", .otherPeers = 1});
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  auto lanRenderer = network.startRenderer(kRendererName, foundation::makeUuid(), 0);
  auto newRenderer = network.startRenderer("New TV", foundation::makeUuid(), 1);
  ASSERT_TRUE(lanRenderer.ready && newRenderer.ready);

  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLogLine({"device added", kRendererName}, kFoundLimit)) << "the renderer was not found; log:\n"
                                                                                << app.logText();

  std::string moved = "not run";
  peertest::NamespaceThread inApp(network.appNamespace(), [&] {
    moved = PeerNetwork::moveAddress(network.appInterface(), PeerNetwork::kAppAddress, network.otherInterface(),
                                     PeerNetwork::kOtherAppAddress);
  });
  inApp.join();
  ASSERT_EQ(inApp.error(), "");
  ASSERT_EQ(moved, "");

  EXPECT_TRUE(app.waitForLogLine({"device removed", lanRenderer.uuid}, testsupport::patience(5s)))
      << "the LAN's renderer stayed; log:\n"
      << app.logText();
  EXPECT_TRUE(app.waitForLogLine({"device added", "New TV"}, kFoundLimit))
      << "the new network's renderer was not found; log:\n"
      << app.logText();
  // The system may report the move in one step or two (the old address gone, then the new one
  // there): the app heard the old one go, and explores from the new one.
  EXPECT_THAT(app.logText(), HasSubstr("UpnpControlPointEx ip changed: 198.18.0.1, "));
  EXPECT_THAT(app.logText(), HasSubstr("startExploring, localHost: 198.18.7.1"));
  ASSERT_TRUE(app.terminate(kExitLimit));
}

// Queues that ran out of work, a server that answered and waits for the next request, and a window
// with nothing to do cost no CPU: no thread spins while it waits.
TEST(AppPeerTest, IdleProgramUsesAlmostNoCpu) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  const auto port = app.mediaServerPort(kFoundLimit);
  ASSERT_TRUE(port) << "the media server did not start; log:\n" << app.logText();
  // The server's queues have worked and drained.
  peertest::NamespaceThread peer(network.peerNamespace(), [&] {
    for (int i = 0; i < 20; ++i) peertest::timedGet(PeerNetwork::kAppAddress, *port, "/nothing", kAnswerLimit);
  });
  peer.join();
  ASSERT_EQ(peer.error(), "");

  // Start-up work that runs on after the server is up (the window's first frames, fonts) ends.
  ASSERT_TRUE(app.waitUntilQuiet(kStartSettleLimit)) << "the program never settled after its start; log:\n"
                                                     << app.logText();
  const auto threadsBefore = threadCpuTicks(app.pid());
  const auto spinning = app.spinningThreads(kIdleWatch);
  std::string busiest;
  for (const auto& [thread, ticks] : threadCpuTicks(app.pid())) {
    const auto earlier = threadsBefore.find(thread);
    const long used = ticks - (earlier == threadsBefore.end() ? 0 : earlier->second);
    if (used > 0) busiest += " " + thread + "=" + std::to_string(used);
  }
  ASSERT_TRUE(app.cpuSeconds()) << "the program ended while idle; log:\n" << app.logText();
  EXPECT_EQ(spinning, std::vector<std::string>{}) << "clock ticks by thread over the watch:" << busiest;
}

// The heaps glibc's allocator made for arenas besides the main one, as /proc/<pid>/maps shows
// them: each a reservation of kHeapBytes at an address aligned to that size, the part in use
// readable and writable and the rest inaccessible up to its end. (Neighbouring mappings with the
// same rights may run into its first part.)
int arenaHeaps(pid_t pid) {
  constexpr std::uint64_t kHeapBytes = std::uint64_t(64) << 20;
  struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string rights;
    bool anonymous = false;
  };
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, offset, device, inode, path;
    Mapping mapping;
    fields >> range >> mapping.rights >> offset >> device >> inode >> path;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    mapping.anonymous = inode == "0" && path.empty();
    mappings.push_back(mapping);
  }
  int heaps = 0;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const Mapping& tail = mappings[i];
    if (!tail.anonymous || tail.rights != "---p" || tail.end % kHeapBytes != 0) continue;
    const std::uint64_t start = tail.end - kHeapBytes;
    std::size_t first = i;
    while (first > 0 && mappings[first].start > start && mappings[first - 1].end == mappings[first].start &&
           mappings[first - 1].anonymous) {
      --first;
    }
    if (mappings[first].start <= start && mappings[first].rights == "rw-p") ++heaps;
  }
  return heaps;
}

// The program sets its allocator's policy before any of its threads starts: once they all have
// run (the window, the web engine's check, discovery, the media server), they share the few arenas
// it allows. Set any later, every thread that allocated first kept an arena of its own (26 heaps
// at a first start).
TEST(AppPeerTest, ProgramThreadsShareTheAllocatorsFewArenas) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.mediaServerPort(kFoundLimit)) << "the media server did not start; log:\n" << app.logText();
  ASSERT_TRUE(app.waitUntilQuiet(kStartSettleLimit)) << "the program never settled after its start; log:\n"
                                                     << app.logText();
  // One arena besides the main one, which a busy moment may have grown into a second heap.
  EXPECT_LE(arenaHeaps(app.pid()), media::kArenas);
}

// Qt WebEngine's core library.
bool mapsWebEngine(pid_t pid) {
  return maps(pid, "libQt6WebEngineCore");
}

// Which of the OpenGL driver's libraries the process has mapped.
std::vector<std::string> openGlMapped(pid_t pid) {
  std::vector<std::string> found;
  for (const char* name : testsupport::kOpenGlDriverLibraries) {
    if (maps(pid, name)) found.emplace_back(name);
  }
  return found;
}

// Chromium and the libraries it brings come with the first page: a later start, whose home shows
// none, never loads them, while the first start's tutorial card does. Neither start reads media,
// so neither loads FFmpeg; neither fetches nor plays anything, so neither loads libcurl or
// PulseAudio; and neither the window nor the page loads an OpenGL driver.
TEST(AppPeerTest, QtWebEngineIsLoadedOnlyForAPage) {
  struct Case {
    const char* name;
    bool tutorialSeen;
    bool loaded;
  };
  for (const Case& c : {Case{"later start", true, false}, Case{"first start", false, true}}) {
    SCOPED_TRACE(c.name);
    PeerNetwork network;
    if (!network.available()) GTEST_SKIP() << network.unavailableReason();
    if (c.tutorialSeen) {
      peertest::storeDefaults(network.workDir() / "home", R"({"NoShowTutorial": true})");
    }
    // On an X server, where a window could bring OpenGL with it; headless it never would.
    peertest::VirtualScreen screen(network, 1024, 768);
    ASSERT_EQ(screen.error(), "");
    peertest::RunningApp app(network, {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.mediaServerPort(kFoundLimit)) << "the launch did not finish; log:\n" << app.logText();
    if (c.loaded) {
      ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kFoundLimit)) << "no tutorial on the first start";
      const auto deadline = std::chrono::steady_clock::now() + kStartSettleLimit;
      while (!mapsWebEngine(app.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
      }
    }
    // Home, and the card with its page, and whatever the launch starts after them have had their
    // time: the program has settled.
    ASSERT_TRUE(app.waitUntilQuiet(kStartSettleLimit)) << "the program never settled after its start; log:\n"
                                                       << app.logText();
    EXPECT_EQ(mapsWebEngine(app.pid()), c.loaded);
    EXPECT_FALSE(maps(app.pid(), "libavformat")) << "FFmpeg was loaded at start";
    // No transfer and no sound yet: the HTTP and sound libraries come with their first use.
    EXPECT_FALSE(maps(app.pid(), "libcurl")) << "libcurl was loaded at start";
    EXPECT_FALSE(maps(app.pid(), "libpulse-simple")) << "PulseAudio was loaded at start";
    EXPECT_EQ(openGlMapped(app.pid()), std::vector<std::string>{});
    EXPECT_EQ(app.logText().find("show tutorial") != std::string::npos, !c.tutorialSeen);
    EXPECT_TRUE(app.terminate(kExitLimit));
  }
}

}  // namespace
