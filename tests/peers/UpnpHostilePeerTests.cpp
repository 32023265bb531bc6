#include "platform/foundation/Uuid.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Peers that lie to the control point, against the whole program in the app namespace: locations
// on this computer's loopback, descriptions that redirect there, crowds of renderers that never
// answer their actions, and thousands of made-up devices.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PeerNetwork;

constexpr auto kStartLimit = peerlimits::kStart;
// A fake peer runs until its test stops it; this only ends one whose test never did.
constexpr auto kPeerRun = peerlimits::kPlaying;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr int kFakePort = 49300;

// One file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A TCP listener on `address`:`port` (0: any free port) of the calling thread's namespace.
Fd listenOn(const char* address, int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &local.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd.get(), 1024) != 0) {
    return Fd();
  }
  return fd;
}

int portOf(const Fd& fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// A service only this computer can reach, in the app namespace: it counts every connection.
struct LoopbackService {
  std::atomic<int> port{0};
  std::atomic<int> connections{0};
  std::atomic<bool> stop{false};

  void run(std::chrono::milliseconds limit) {
    Fd listener = listenOn("127.0.0.1", 0);
    if (listener.get() < 0) return;
    port = portOf(listener);
    const auto end = Clock::now() + limit;
    while (!stop && Clock::now() < end) {
      pollfd fd{listener.get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) ++connections;
    }
  }
};

struct Announcement {
  std::string uuid;
  std::string location;
};

std::string notify(const Announcement& announcement) {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " +
         announcement.location +
         "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nSERVER: Linux/6.1 UPnP/1.0 Fake/1.0\r\nUSN: uuid:" +
         announcement.uuid + "::upnp:rootdevice\r\n\r\n";
}

std::string description(const std::string& id) {
  std::string services;
  for (const char* service : {"ConnectionManager", "AVTransport", "RenderingControl"}) {
    services += std::string("<service><serviceType>urn:schemas-upnp-org:service:") + service +
                ":1</serviceType><controlURL>/ctl/" + id + "/" + service + "</controlURL></service>";
  }
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Fake " +
         id + "</friendlyName><modelName>Fake</modelName><UDN>uuid:" + id + "</UDN><serviceList>" + services +
         "</serviceList></device></root>";
}

std::string answer(int status, const std::string& reason, const std::string& body,
                   const std::vector<std::string>& headers = {}) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

// A crowd of scripted renderers behind one peer address: it serves "/d/<id>.xml" descriptions and
// "/moved.xml" (a 302 to `redirect`), and takes SOAP actions without ever answering them, or
// answers them with a 500 at once when `answerSoap`. It sends the announcements to the SSDP group,
// a few per 5 ms turn, and runs until `stop` or its time limit. With `again`, it starts over once
// all are out, as devices announce themselves again and again.
struct FakeRenderers {
  int peer = 0;
  bool answerSoap = false;
  std::string redirect;
  std::vector<Announcement> announcements;
  size_t perTurn = 4;
  bool again = false;
  std::atomic<int> descriptions{0};
  std::atomic<int> actions{0};
  std::atomic<int> redirects{0};
  std::atomic<size_t> announced{0};
  std::atomic<bool> listening{false};
  std::atomic<bool> stop{false};

  std::string location(const std::string& id) const {
    return "http://" + PeerNetwork::peerAddress(peer) + ":" + std::to_string(kFakePort) + "/d/" + id + ".xml";
  }

  void run(std::chrono::milliseconds limit) {
    Fd listener = listenOn(PeerNetwork::peerAddress(peer).c_str(), kFakePort);
    Fd multicast(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 || multicast.get() < 0) return;
    in_addr self{};
    ::inet_pton(AF_INET, PeerNetwork::peerAddress(peer).c_str(), &self);
    ::setsockopt(multicast.get(), IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self);
    unsigned char ttl = 2;
    ::setsockopt(multicast.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    listening = true;

    std::map<int, std::pair<Fd, std::string>> clients;  // reading a request
    std::vector<Fd> held;                               // actions never answered
    const auto end = Clock::now() + limit;
    while (!stop && Clock::now() < end) {
      for (size_t i = 0; i < perTurn && (again || announced < announcements.size()); ++i) {
        std::string datagram = notify(announcements[announced++ % announcements.size()]);
        ::sendto(multicast.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
      }
      std::vector<pollfd> fds{{listener.get(), POLLIN, 0}};
      for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 5) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        for (int accepted; (accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          clients.emplace(accepted, std::make_pair(Fd(accepted), std::string()));
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto found = clients.find(fds[i].fd);
        char buffer[4096];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          clients.erase(found);
          continue;
        }
        std::string& request = found->second.second;
        request.append(buffer, static_cast<size_t>(n));
        if (request.find("\r\n\r\n") == std::string::npos) continue;
        std::string reply;
        const std::string target =
            request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
        if (request.starts_with("POST")) {
          ++actions;
          if (!answerSoap) {
            held.push_back(std::move(found->second.first));
            clients.erase(found);
            continue;
          }
          reply = answer(500, "Internal Server Error", "");
        } else if (target == "/moved.xml") {
          ++redirects;
          reply = answer(302, "Found", "", {"Location: " + redirect});
        } else if (target.starts_with("/d/") && target.ends_with(".xml")) {
          ++descriptions;
          reply = answer(200, "OK", description(target.substr(3, target.size() - 7)), {"Content-Type: text/xml"});
        } else {
          reply = answer(404, "Not Found", "");
        }
        ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        clients.erase(found);
      }
    }
  }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A location on this computer's loopback, or a description that redirects there, never makes the
// program ask a loopback-only service: it asks the sender instead, and takes no redirect.
TEST(UpnpHostilePeerTest, LoopbackLocationsAndRedirectsNeverReachALoopbackService) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  LoopbackService service;
  peertest::NamespaceThread serviceThread(network.appNamespace(), [&] { service.run(kPeerRun); });
  ASSERT_TRUE(waitUntil([&] { return service.port > 0; }, kStartLimit)) << serviceThread.error();

  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLogLine({"UpnpControlPointEx start"}, kStartLimit)) << app.logText();

  const std::string loopback = "http://127.0.0.1:" + std::to_string(service.port.load());
  const std::string moved = "http://" + PeerNetwork::peerAddress() + ":" + std::to_string(kFakePort) + "/moved.xml";
  FakeRenderers peer;
  peer.redirect = loopback + "/moved";
  // UDP may lose one: each twice.
  for (int i = 0; i < 2; ++i) {
    peer.announcements.push_back({"loopback-location", loopback + "/desc.xml"});
    peer.announcements.push_back({"loopback-redirect", moved});
  }
  peertest::NamespaceThread peerThread(network.peerNamespace(), [&] { peer.run(kPeerRun); });

  // The sender's address stands in for loopback, and both attempts (the second one follows the
  // first's failure) end.
  const std::string rewritten =
      "http://" + PeerNetwork::peerAddress() + ":" + std::to_string(service.port.load()) + "/desc.xml";
  EXPECT_TRUE(app.waitForLogLine({"getDescriptionWithProgress", rewritten, "done"}, peerlimits::kFound))
      << app.logText();
  EXPECT_TRUE(app.waitForLogLine({"getDescriptionWithProgress", moved, "done"}, peerlimits::kFound)) << app.logText();
  EXPECT_GE(peer.redirects.load(), 2) << "both attempts asked the peer";
  EXPECT_EQ(service.connections.load(), 0) << "the loopback-only service was reached";
  peer.stop = true;
  service.stop = true;
}

// Hundreds of renderers whose actions never get an answer hold no thread the media server needs:
// it answers a request within a second throughout.
TEST(UpnpHostilePeerTest, RenderersThatNeverAnswerActionsDoNotStallTheMediaServer) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLogLine({"UpnpControlPointEx start"}, kStartLimit)) << app.logText();
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port);

  constexpr int kRenderers = 300;  // far more than the shared pool has threads
  FakeRenderers peer;
  for (int i = 0; i < kRenderers; ++i) {
    std::string id = "stalled-" + std::to_string(i);
    peer.announcements.push_back({id, peer.location(id)});
  }
  // The peer holds what it was asked until the end of the test, which stops it.
  peertest::NamespaceThread peerThread(network.peerNamespace(), [&] { peer.run(kPeerRun); });

  // Every described renderer is asked for its protocol info, and none is answered.
  const bool allAsked = waitUntil([&] { return peer.actions >= kRenderers * 2 / 3; }, peerlimits::kState);
  std::vector<std::optional<int>> statuses;
  peertest::NamespaceThread client(network.peerNamespace(), [&] {
    for (int i = 0; i < 12; ++i) {
      statuses.push_back(peertest::timedGet(PeerNetwork::kAppAddress, *port, "/nothing", kAnswerLimit));
      std::this_thread::sleep_for(250ms);
    }
  });
  client.join();
  ASSERT_EQ(client.error(), "");
  EXPECT_TRUE(allAsked) << peer.actions.load() << " actions reached the renderers, " << peer.descriptions.load()
                        << " descriptions";
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i], 404) << "request " << i << " got no answer within " << kAnswerLimit.count() << " ms";
  }
  peer.stop = true;
}

// Thousands of made-up renderers that describe themselves fill the device table, but the real
// renderer that was there first keeps its place.
TEST(UpnpHostilePeerTest, RealRendererKeepsItsPlaceAmongThousandsOfFakes) {
  PeerNetwork network(2);
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  const std::string uuid = foundation::makeUuid();
  auto renderer = network.startRenderer("Test TV", uuid);
  ASSERT_TRUE(renderer.ready);
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForLogLine({"device added", "Test TV"}, kStartLimit)) << app.logText();

  constexpr int kFakes = 2000;
  FakeRenderers peer;
  peer.peer = 1;
  peer.answerSoap = true;
  peer.perTurn = 2;
  // A program whose main queue falls behind drops announcements; the fakes announce themselves
  // again, as devices do, until enough were described to fill the table.
  peer.again = true;
  for (int i = 0; i < kFakes; ++i) {
    std::string id = "fake-" + std::to_string(i);
    peer.announcements.push_back({id, peer.location(id)});
  }
  peertest::NamespaceThread peerThread(network.peerNamespace(1), [&] { peer.run(kPeerRun); });
  EXPECT_TRUE(waitUntil([&] { return peer.announced >= kFakes; }, peerlimits::kState))
      << peer.announced.load() << " announced";
  waitUntil([&] { return peer.descriptions > 256; }, peerlimits::kPlaying);
  // The last announcements get their descriptions fetched, or are dropped.
  const int served = peer.descriptions;
  waitUntil([&] { return peer.descriptions > served + 50; }, 2s);
  peer.stop = true;
  peerThread.join();

  EXPECT_GT(peer.descriptions.load(), static_cast<int>(256)) << "the fakes did not fill the table";
  std::string lowered = uuid;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string log = app.logText();
  for (const auto& id : {uuid, lowered}) {
    EXPECT_EQ(log.find("device removed uuid:" + id), std::string::npos) << "the real renderer was pushed out";
  }
}

}  // namespace
