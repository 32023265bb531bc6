/*
 * Checks the test network itself: that a renderer and a media server in the peer namespace can be
 * discovered from the app namespace by SSDP and that their descriptions are served over HTTP. The
 * one test body runs in two processes. The outer run starts both peers and passes their UUIDs and
 * locations to a second run inside the app namespace. That inner run multicasts searches, matches
 * the answers to the peers by UUID, then fetches each description from the location the peer
 * announced.
 */
#include "tests/peers/PeerTestHelpers.h"
#include "tests/support/PeerNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Uuid.h"
#include "platform/net/HttpClient.h"

namespace {

using peertest::lower;

using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using testsupport::PeerNetwork;

constexpr const char* kSsdpAddress = "239.255.255.250";
constexpr int kSsdpPort = 1900;
constexpr int kSearchAttempts = 3;
constexpr auto kSearchSpacing = std::chrono::milliseconds(1000);

// Owns one UDP descriptor and closes it on every way out of the test, including an assertion that
// returns early. Copies are ruled out because two owners would close the same descriptor twice. A
// failed creation leaves a negative fd(), which the caller has to check.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Header fields of one SSDP answer, names in lower case.
std::map<std::string, std::string> parseHeaders(const std::string& message) {
  std::map<std::string, std::string> headers;
  // The search starts at the first line break, which skips the status line. At the closing blank
  // line the loop reads an empty line without a colon, and then start + 2 equals the message's
  // size and ends it.
  size_t start = message.find("\r\n");
  while (start != std::string::npos && start + 2 < message.size()) {
    start += 2;
    auto end = message.find("\r\n", start);
    auto line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      headers[lower(line.substr(0, colon))] = value;
    }
    start = end;
  }
  return headers;
}

struct ExpectedPeer {
  const char* name;
  std::string uuid;
  std::string location;
  const char* serverToken;
  const char* friendlyName;
};

// The first answer taken from a peer; seconds counts from just before the first search, not from
// the attempt that was answered.
struct SeenPeer {
  std::string server;
  std::string location;
  double seconds = 0;
};

}  // namespace

// Both peers answer a multicast search from the app namespace with their identity, and the
// renderer's advertised description can be fetched with the app's HTTP client.
TEST(PeerHarnessTest, PeersAnswerSearchAndServeDescriptions) {
  // True in the run that runTestInApp starts below; the values read here are the ones the outer
  // run passed under the same names.
  if (PeerNetwork::insideApp()) {
    const std::vector<ExpectedPeer> peers = {
        {"gmediarender", PeerNetwork::appValue("rendererUuid"), PeerNetwork::appValue("rendererLocation"),
         "Portable SDK for UPnP devices", "Test TV"},
        {"minidlna", PeerNetwork::appValue("serverUuid"), PeerNetwork::appValue("serverLocation"), "MiniDLNA",
         "Test Media"},
    };

    Socket socket;
    ASSERT_GE(socket.fd(), 0);
    sockaddr_in local{};
    // The port stays 0, so the system picks a free one; the peers send their answers back to that
    // address and port.
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, PeerNetwork::kAppAddress, &local.sin_addr);
    ASSERT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // Sends the multicast out through the interface that has the app's address, rather than the
    // one the routing table would choose.
    ASSERT_EQ(::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr), 0);
    unsigned char ttl = 2;
    ASSERT_EQ(::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kSsdpPort);
    ::inet_pton(AF_INET, kSsdpAddress, &group.sin_addr);
    // MX: 1 lets a device delay its answer by up to a second, about as long as one attempt
    // listens. A later answer still counts during the next attempt, since the socket stays the
    // same.
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: ssdp:all\r\n\r\n";

    // UDP may drop a search or an answer: search again, a bounded number of times.
    std::map<std::string, SeenPeer> seen;
    auto start = Clock::now();
    // Ends as soon as both peers are seen; without answers it gives up after three attempts of one
    // second each, about 3 s.
    for (int attempt = 0; attempt < kSearchAttempts && seen.size() < peers.size(); ++attempt) {
      ASSERT_EQ(
          ::sendto(socket.fd(), search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
          static_cast<ssize_t>(search.size()));
      auto deadline = Clock::now() + kSearchSpacing;
      while (seen.size() < peers.size() && Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{socket.fd(), POLLIN, 0};
        // The deadline can pass between the loop's check and this call. The remaining time is
        // therefore held at 0 or more, because a negative timeout would make poll wait without
        // end.
        if (::poll(&fd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) continue;
        char buffer[2048];
        auto n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        auto headers = parseHeaders(std::string(buffer, static_cast<size_t>(n)));
        for (const auto& peer : peers) {
          // ssdp:all draws several answers from one device, with a USN that may go on after the
          // UUID, as in "uuid:<id>::upnp:rootdevice". Hence the prefix match, and only a peer's
          // first answer is kept. An answer without a USN gives an empty string and matches
          // neither peer.
          if (seen.count(peer.name) || headers["usn"].rfind("uuid:" + peer.uuid, 0) != 0) continue;
          seen[peer.name] = {headers["server"], headers["location"],
                             std::chrono::duration<double>(Clock::now() - start).count()};
        }
      }
    }

    for (const auto& peer : peers) {
      SCOPED_TRACE(peer.name);
      auto found = seen.find(peer.name);
      ASSERT_NE(found, seen.end()) << "no answer with USN uuid:" << peer.uuid;
      std::cout << peer.name << " answered after " << found->second.seconds << " s" << std::endl;
      EXPECT_THAT(found->second.server, HasSubstr(peer.serverToken));
      EXPECT_EQ(found->second.location, peer.location);

      net::HttpRequest request("GET", found->second.location);
      request.timeoutSeconds = 5;
      auto response = net::HttpClient::send(request);
      ASSERT_TRUE(response.isSuccess()) << "status " << response.statusCode << " "
                                        << (response.error ? response.error->message : "");
      auto description = response.bodyText();
      EXPECT_THAT(description, HasSubstr(std::string("<friendlyName>") + peer.friendlyName + "</friendlyName>"));
      // Only the description is lowered, not the expected UUID, so the UUID has to be passed in
      // lower case to be found.
      EXPECT_THAT(lower(description), HasSubstr("uuid:" + peer.uuid));
    }
    return;
  }

  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  testsupport::TempDir media;
  auto rendererUuid = lower(foundation::makeUuid());
  auto renderer = network.startRenderer("Test TV", rendererUuid);
  auto server = network.startMediaServer(media.path(), 30);
  ASSERT_TRUE(renderer.ready) << "gmediarender did not start";
  ASSERT_TRUE(server.ready) << "minidlnad did not start";
  // Runs while network and media are still in scope, so the peers and the media folder exist for
  // as long as the inner run needs them. The keys must match the names given to appValue above.
  network.runTestInApp({{"rendererUuid", renderer.uuid},
                        {"rendererLocation", renderer.location},
                        {"serverUuid", server.uuid},
                        {"serverLocation", server.location}});
}
