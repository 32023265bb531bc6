#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using testsupport::PeerNetwork;

constexpr auto kStartLimit = peerlimits::kStart;
constexpr auto kExitLimit = peerlimits::kExit;
constexpr auto kFlood = 5s;
constexpr auto kSampleInterval = 200ms;
constexpr int kDescriptionPort = 8088;
constexpr int kSsdpPort = 1900;
constexpr const char* kSsdpAddress = "239.255.255.250";
// Just under the largest description the app takes, so that every fetch is parsed.
constexpr size_t kDescriptionBytes = (1 << 20) - 4096;
// Long but within the media server's request-line limit, so that each one is read and handled.
constexpr size_t kUriBytes = 8000;
constexpr int kRequestsPerConnection = 32;
// The current file and one previous file at their rotation size, which a run never outgrows.
constexpr std::uintmax_t kMaxLogBytes = 16u << 20;
// A message is cut to 4 KiB; the date, file:line and the cut mark come on top.
constexpr size_t kMaxLineBytes = 4096 + 256;

size_t longestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

sockaddr_in ipv4(const char* address, int port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

int remainingMs(Clock::time_point deadline) {
  return static_cast<int>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Serves the same 1 MiB root-device description for every path until `deadline`, one connection
// at a time.
void serveDescriptions(Clock::time_point deadline, std::atomic<bool>& listening) {
  foundation::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int reuse = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = ipv4(PeerNetwork::peerAddress(0).c_str(), kDescriptionPort);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0)
    return;
  listening = true;

  std::string body =
      "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<friendlyName>Loud</friendlyName><modelDescription>";
  body.append(kDescriptionBytes - body.size() - 64, 'x');
  body += "</modelDescription></device></root>\n";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;

  while (Clock::now() < deadline) {
    pollfd entry{listener.get(), POLLIN, 0};
    if (::poll(&entry, 1, std::min(100, remainingMs(deadline))) != 1) continue;
    foundation::FileDescriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    timeval limit{1, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t count = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (count <= 0) break;
      request.append(buffer, static_cast<size_t>(count));
    }
    for (size_t sent = 0; sent < answer.size() && Clock::now() < deadline;) {
      const ssize_t count = ::send(connection.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent += static_cast<size_t>(count);
    }
  }
}

// Until `deadline`: root-device NOTIFYs whose USN has no uuid (long ones), mixed with NOTIFYs of
// ever new devices whose LOCATION points at the description server.
void sendNotifies(Clock::time_point deadline, const std::atomic<bool>& listening) {
  foundation::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in local = ipv4(PeerNetwork::peerAddress(0).c_str(), 0);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
  ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
  const sockaddr_in group = ipv4(kSsdpAddress, kSsdpPort);
  for (int i = 0; i < 50 && !listening; ++i) std::this_thread::sleep_for(10ms);

  const std::string noUuid =
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
      "NTS: ssdp:alive\r\nCACHE-CONTROL: max-age=1800\r\nUSN: device-without-id-" +
      std::string(8000, 'n') + "::upnp:rootdevice\r\n\r\n";
  auto send = [&](const std::string& message) {
    ::sendto(socket.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  };
  for (int round = 0; Clock::now() < deadline && round < 100000; ++round) {
    for (int i = 0; i < 20; ++i) send(noUuid);
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "4c6f7564-0000-4000-8000-%012d", round);
    send(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
        "CACHE-CONTROL: max-age=1800\r\nSERVER: Linux/6.1 UPnP/1.0 Loud/1.0\r\nLOCATION: http://" +
        PeerNetwork::peerAddress(0) + ":" + std::to_string(kDescriptionPort) + "/d/" + std::to_string(round) +
        ".xml\r\nUSN: uuid:" + uuid + "::upnp:rootdevice\r\n\r\n");
    // Paced so that the flood stays within what CI's two cores bear beside the app.
    std::this_thread::sleep_for(10ms);
  }
}

// Until `deadline`: connections that each pipeline many GETs of long URIs to the media server,
// reading whatever comes back.
void pipelineLongUris(Clock::time_point deadline, int port) {
  std::string batch;
  for (int i = 0; i < kRequestsPerConnection; ++i) {
    batch += "GET /" + std::to_string(i) + std::string(kUriBytes, 'u') +
             " HTTP/1.1\r\nHost: " + std::string(PeerNetwork::kAppAddress) + "\r\n\r\n";
  }
  for (int connectionCount = 0; Clock::now() < deadline && connectionCount < 10000; ++connectionCount) {
    foundation::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address = ipv4(PeerNetwork::kAppAddress, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) return;
    size_t sent = 0;
    const auto connectionDeadline = std::min(deadline, Clock::now() + 1s);
    while (Clock::now() < connectionDeadline) {
      pollfd entry{fd.get(), static_cast<short>(POLLIN | (sent < batch.size() ? POLLOUT : 0)), 0};
      if (::poll(&entry, 1, std::min(100, remainingMs(connectionDeadline))) <= 0) continue;
      if (entry.revents & (POLLERR | POLLHUP)) break;
      if (entry.revents & POLLOUT) {
        const ssize_t count = ::send(fd.get(), batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
        if (count > 0) sent += static_cast<size_t>(count);
      }
      if (entry.revents & POLLIN) {
        char buffer[16384];
        if (::recv(fd.get(), buffer, sizeof buffer, 0) == 0) break;
      }
    }
  }
}

// A peer makes the app log as much as it can for a few seconds (NOTIFYs without a uuid, 1 MiB
// descriptions of ever new devices, pipelined long URIs): the log stays bounded, no line is
// longer than a few KiB, and the ordinary lines of the run are all still there, first to last.
TEST(LogPeerTest, APeerFloodingTheLogLeavesItBoundedWithTheOrdinaryLines) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port) << app.logText();
  // Discovery starts beside the media server; the flood lasts long enough for it either way.
  (void)app.waitForLogLine({"startExploring"}, peerlimits::kStart);

  const auto deadline = Clock::now() + kFlood;
  std::atomic<bool> listening{false};
  std::uintmax_t largest = 0;
  {
    peertest::NamespaceThread descriptions(network.peerNamespace(), [&] { serveDescriptions(deadline, listening); });
    peertest::NamespaceThread notifies(network.peerNamespace(), [&] { sendNotifies(deadline, listening); });
    peertest::NamespaceThread uris(network.peerNamespace(), [&] { pipelineLongUris(deadline, *port); });
    for (int sample = 0; Clock::now() < deadline + 2s && sample < 100; ++sample) {
      largest = std::max(largest, app.logBytes());
      std::this_thread::sleep_for(kSampleInterval);
    }
    for (auto* thread : {&descriptions, &notifies, &uris}) {
      thread->join();
      EXPECT_EQ(thread->error(), "");
    }
  }

  const auto exit = app.terminate(kExitLimit);
  ASSERT_TRUE(exit) << "the program did not end after SIGTERM";
  largest = std::max(largest, app.logBytes());
  EXPECT_LE(largest, kMaxLogBytes);

  const std::string log = app.logText();
  EXPECT_LE(longestLine(log), kMaxLineBytes);
  EXPECT_THAT(log, HasSubstr("log file "));  // the first line of the run
  EXPECT_THAT(log, HasSubstr("start http server listen to port"));
  EXPECT_THAT(log, HasSubstr("BeamoraPRO shut down"));
}

}  // namespace
