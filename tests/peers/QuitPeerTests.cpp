#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::PeerNetwork;

constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;
constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 800;
constexpr auto kStartLimit = peerlimits::kStart;
// The quit only has to end here. The program bounds it itself (its watchdog ends a quit that runs
// on, with status 1 and a line on stderr, which the test looks for); how soon it ends is the quit
// benchmark's figure (bench/quit-bench.sh).
constexpr auto kQuitLimit = peerlimits::kExit;
// Traffic goes on at least this long after the quit was asked for, and ends by itself after
// kTrafficLimit whatever happens.
constexpr auto kTrafficLimit = 40s;
constexpr auto kNotifyInterval = 2ms;
constexpr auto kRequestInterval = 20ms;
constexpr auto kAnswerLimit = 500ms;
constexpr auto kSettle = 1s;

// What a window manager sends when the user clicks a window's close button: empty when sent, else
// why not. Called in the app namespace, where the display's abstract socket is the test's server
// (another namespace may have a server of the same number).
std::string askWindowToClose(const std::string& display, const std::string& window) {
  // Xlib's default handler ends the process on an error; the test reports it instead.
  static std::atomic<int> lastError{0};
  XSetErrorHandler([](Display*, XErrorEvent* error) {
    lastError = error->error_code;
    return 0;
  });
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return "cannot open display " + display;
  const Window id = std::strtoul(window.c_str(), nullptr, 10);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(connection, id, &attributes)) {
    XCloseDisplay(connection);
    return "no window " + window + " on " + display;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  lastError = 0;
  const Status sent = XSendEvent(connection, id, False, NoEventMask, &event);
  XSync(connection, False);
  XCloseDisplay(connection);
  if (!sent || lastError != 0) return "the close request failed (X error " + std::to_string(lastError) + ")";
  return {};
}

// The id of the program's window once the same one is found twice, kSettle apart.
std::optional<std::string> stableWindow(peertest::VirtualScreen& screen) {
  const auto deadline = Clock::now() + kStartLimit;
  std::optional<std::string> last;
  while (Clock::now() < deadline) {
    auto now = screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kStartLimit);
    if (now && now == last) return now;
    last = now;
    std::this_thread::sleep_for(kSettle);
  }
  return std::nullopt;
}

// A peer that keeps announcing devices (to the SSDP group and to the app's address) and asking the
// app's media server for files, until told to stop or kTrafficLimit has passed.
class BusyPeer {
 public:
  BusyPeer(PeerNetwork& network, int port)
      : notifier_(network.peerNamespace(), [this] { announce(); }),
        requester_(network.peerNamespace(), [this, port] { request(port); }) {}
  ~BusyPeer() { stop(); }

  void stop() {
    stopping_ = true;
    notifier_.join();
    requester_.join();
  }
  long notifies() const { return notifies_; }
  long requests() const { return requests_; }

 private:
  void announce() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in targets[2]{};
    for (sockaddr_in& target : targets) {
      target.sin_family = AF_INET;
      target.sin_port = htons(1900);
    }
    ::inet_pton(AF_INET, "239.255.255.250", &targets[0].sin_addr);
    ::inet_pton(AF_INET, PeerNetwork::kAppAddress, &targets[1].sin_addr);
    const auto end = Clock::now() + kTrafficLimit;
    for (long i = 0; !stopping_ && Clock::now() < end; ++i) {
      // A new device each time: the app fetches descriptions while it quits.
      const std::string datagram =
          "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
          "LOCATION: http://" +
          PeerNetwork::peerAddress(0) + ":9/desc" + std::to_string(i % 50) +
          ".xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:0000" + std::to_string(10000000 + i % 50) +
          "-0000-4000-8000-000000000000::upnp:rootdevice\r\n\r\n";
      const sockaddr_in& target = targets[i % 2];
      if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) >
          0)
        ++notifies_;
      std::this_thread::sleep_for(kNotifyInterval);
    }
    ::close(fd);
  }

  void request(int port) {
    const auto end = Clock::now() + kTrafficLimit;
    while (!stopping_ && Clock::now() < end) {
      (void)peertest::timedGet(PeerNetwork::kAppAddress, port, "/nothing", kAnswerLimit);
      ++requests_;
      std::this_thread::sleep_for(kRequestInterval);
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<long> notifies_{0};
  std::atomic<long> requests_{0};
  peertest::NamespaceThread notifier_;
  peertest::NamespaceThread requester_;
};

enum class Quit { windowClose, sigterm };

class QuitPeerTest : public ::testing::TestWithParam<Quit> {};

// The real program on an X server, quit the way a user quits it while peers keep talking to it:
// it ends in order (will-terminate stops discovery and the media server) within its own bound, with
// status 0, and its own output holds no sanitizer or runtime error report.
TEST_P(QuitPeerTest, QuitsInOrderAndSoonWhilePeersKeepTalking) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::VirtualScreen screen(network, kScreenWidth, kScreenHeight);
  ASSERT_EQ(screen.error(), "");
  peertest::RunningApp app(network, {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(screen.findWindow("BeamoraPRO", kWindowWidth, kWindowHeight, kStartLimit)) << app.logText();
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port) << app.logText();

  BusyPeer peer(network, *port);
  const auto busy = Clock::now() + 2s;
  while ((peer.notifies() == 0 || peer.requests() == 0) && Clock::now() < busy) std::this_thread::sleep_for(50ms);
  ASSERT_GT(peer.notifies(), 0);
  ASSERT_GT(peer.requests(), 0);

  auto asked = Clock::now();
  if (GetParam() == Quit::windowClose) {
    // The tutorial card's web page gives the window a new native surface, under a new id, once it
    // shows: the request goes to the window that stays.
    ASSERT_TRUE(app.waitForLogLine({"show tutorial"}, kStartLimit)) << app.logText();
    const auto window = stableWindow(screen);
    ASSERT_TRUE(window) << "the window kept changing";
    std::string refused = "not asked";
    asked = Clock::now();
    peertest::NamespaceThread closer(network.appNamespace(),
                                     [&] { refused = askWindowToClose(screen.display(), *window); });
    closer.join();
    ASSERT_EQ(closer.error(), "");
    ASSERT_EQ(refused, "");
  } else {
    app.process().terminate();
  }
  const auto status = app.process().waitForExit(kQuitLimit);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  peer.stop();
  ASSERT_TRUE(status) << "still running " << kQuitLimit.count() << " ms after the quit; log:\n" << app.logText();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "after " << took.count() << " ms";
  RecordProperty("quitMilliseconds", std::to_string(took.count()));

  const std::string log = app.logText();
  EXPECT_THAT(log, HasSubstr("UIApplicationWillTerminateNotification"));
  EXPECT_THAT(log, HasSubstr("stop http server"));
  EXPECT_THAT(log, HasSubstr("BeamoraPRO shut down"));
  const std::string output = testsupport::readFile(app.process().logFile());
  for (const char* report : {"Sanitizer", "runtime error:", "the quit did not finish"}) {
    EXPECT_THAT(output, Not(HasSubstr(report)));
  }
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitPeerTest, ::testing::Values(Quit::windowClose, Quit::sigterm),
                         [](const auto& info) { return info.param == Quit::windowClose ? "WindowClose" : "Sigterm"; });

}  // namespace
