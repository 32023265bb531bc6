#include "platform/foundation/Uuid.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PeerNetwork;

constexpr const char* kRendererName = "Flood TV";
constexpr auto kStartLimit = peerlimits::kStart;
constexpr auto kFloodLength = 5s;
// Above what the main queue could take when every datagram went there: a few hundred MB/s of
// SSDP, over a third of it in 60 KB datagrams.
constexpr long kDatagramsPerSecond = 20000;
constexpr long kBatch = 100;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr auto kProbeInterval = 200ms;
constexpr auto kSampleInterval = 100ms;
// The program has worked off a flood and given its memory back.
constexpr auto kSettleLimit = peerlimits::kState;
constexpr auto kFoundLimit = peerlimits::kFound;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxResidentDuringFlood = 300 * kMiB;
// What allocator caches and a few live messages may keep after the flood.
constexpr std::size_t kMaxGrowthAfterFlood = testsupport::residentLimit(48 * kMiB);
constexpr std::size_t kLargeDatagram = 60000;

std::string randomUuid(std::mt19937& random) {
  static const char* kHex = "0123456789abcdef";
  std::string text = "00000000-0000-4000-8000-000000000000";
  for (char& c : text) {
    if (c == '0') c = kHex[random() % 16];
  }
  return text;
}

// Announcements that parse, travel to the control point and are dropped there at once (farewells
// of unknown roots, services); one of about 60 KB (long headers, each line under the line limit);
// binary garbage of both sizes.
std::vector<std::string> floodDatagrams() {
  std::mt19937 random(30);
  std::vector<std::string> datagrams;
  for (int i = 0; i < 16; ++i) {
    const std::string uuid = randomUuid(random);
    datagrams.push_back(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\n"
        "USN: uuid:" +
        uuid + "::upnp:rootdevice\r\n\r\n");
    datagrams.push_back(
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
        "LOCATION: http://" +
        PeerNetwork::peerAddress(0) +
        ":9/desc.xml\r\n"
        "NT: urn:schemas-upnp-org:service:ContentDirectory:1\r\nNTS: ssdp:alive\r\n"
        "USN: uuid:" +
        uuid + "::urn:schemas-upnp-org:service:ContentDirectory:1\r\n\r\n");

    std::string large =
        "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\nUSN: uuid:" + uuid + "::upnp:rootdevice\r\n";
    for (int header = 0; large.size() + 4000 < kLargeDatagram; ++header) {
      large +=
          "X-Pad" + std::to_string(header) + ": " + std::string(3900, static_cast<char>('a' + header % 26)) + "\r\n";
    }
    large += std::string(kLargeDatagram - 2 - large.size(), 'z') + "\r\n";
    datagrams.push_back(std::move(large));

    std::string garbage(i % 2 ? kLargeDatagram : 512, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    datagrams.push_back(std::move(garbage));
  }
  return datagrams;
}

// Sends the datagrams round-robin to the SSDP group and to the app's own address for `length` at
// kDatagramsPerSecond; a full send buffer is skipped, not waited for. Returns the number sent.
long flood(std::chrono::nanoseconds length) {
  const auto datagrams = floodDatagrams();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in targets[2]{};
  for (sockaddr_in& target : targets) {
    target.sin_family = AF_INET;
    target.sin_port = htons(1900);
  }
  ::inet_pton(AF_INET, "239.255.255.250", &targets[0].sin_addr);
  ::inet_pton(AF_INET, PeerNetwork::kAppAddress, &targets[1].sin_addr);

  long sent = 0;
  const auto start = Clock::now();
  const long total = kDatagramsPerSecond * std::chrono::duration_cast<std::chrono::milliseconds>(length).count() / 1000;
  for (long i = 0; i < total; ++i) {
    if (i % kBatch == 0) std::this_thread::sleep_until(start + i * 1000000us / kDatagramsPerSecond);
    const std::string& datagram = datagrams[static_cast<size_t>(i) % datagrams.size()];
    const sockaddr_in& target = targets[i % 2];
    if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) >
        0)
      ++sent;
  }
  ::close(fd);
  return sent;
}

// The whole program under an SSDP flood from a peer: its memory stays bounded and comes back, its
// media server keeps answering another peer at once, and a renderer that starts right after the
// flood is found quickly.
TEST(SsdpFloodPeerTest, FloodKeepsMemoryBoundedAndDiscoveryAlive) {
  PeerNetwork network(2);
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();

  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port) << app.logText();
  ASSERT_TRUE(app.waitForLogLine({"UpnpControlPointEx start"}, kStartLimit)) << app.logText();
  const auto idle = app.residentBytes();
  ASSERT_TRUE(idle);

  std::atomic<bool> flooding{true};
  long sent = 0;
  peertest::NamespaceThread flooder(network.peerNamespace(0), [&] {
    sent = flood(kFloodLength);
    flooding = false;
  });

  // A good request from the other peer, again and again while the flood lasts.
  std::vector<std::optional<int>> answers;
  std::vector<std::chrono::milliseconds> answerTimes;
  peertest::NamespaceThread prober(network.peerNamespace(1), [&] {
    const auto end = Clock::now() + kFloodLength + 1s;
    while (flooding && Clock::now() < end) {
      const auto start = Clock::now();
      answers.push_back(peertest::timedGet(PeerNetwork::kAppAddress, *port, "/nothing", kAnswerLimit));
      answerTimes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
      std::this_thread::sleep_for(kProbeInterval);
    }
  });

  std::size_t peak = *idle;
  const auto sampleEnd = Clock::now() + kFloodLength + 2s;
  while (flooding && Clock::now() < sampleEnd) {
    if (auto resident = app.residentBytes()) peak = std::max(peak, *resident);
    std::this_thread::sleep_for(kSampleInterval);
  }
  flooder.join();
  prober.join();
  const auto floodEnded = Clock::now();
  ASSERT_EQ(flooder.error(), "");
  ASSERT_EQ(prober.error(), "");
  std::cout << "flood: " << sent << " datagrams; resident idle " << *idle / kMiB << " MiB, peak " << peak / kMiB
            << " MiB" << std::endl;
  EXPECT_GT(sent, kDatagramsPerSecond) << "the flood hardly ran";
  EXPECT_LE(peak, testsupport::residentPeakLimit(kMaxResidentDuringFlood, *idle)) << "idle " << *idle / kMiB << " MiB";

  ASSERT_FALSE(answers.empty());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i) + " after " + std::to_string(answerTimes[i].count()) + " ms");
    EXPECT_EQ(answers[i], 404) << "no answer within " << kAnswerLimit.count() << " ms";
  }

  // A renderer coming up right after the flood is found from its announcements and searches.
  auto renderer = network.startRenderer(kRendererName, foundation::makeUuid(), 1);
  ASSERT_TRUE(renderer.ready);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(floodEnded + kFoundLimit - Clock::now());
  EXPECT_TRUE(app.waitForLogLine({"device added", kRendererName}, std::max(left, 0ms)))
      << "the renderer was not found within " << kFoundLimit.count() << " ms after the flood";

  std::size_t settled = peak;
  for (const auto end = floodEnded + kSettleLimit; Clock::now() < end; std::this_thread::sleep_for(kSampleInterval)) {
    if (auto resident = app.residentBytes()) settled = *resident;
    if (settled <= *idle + kMaxGrowthAfterFlood) break;
  }
  std::cout << "resident after the flood " << settled / kMiB << " MiB" << std::endl;
  EXPECT_LE(settled, *idle + kMaxGrowthAfterFlood) << "idle " << *idle / kMiB << " MiB";

  EXPECT_TRUE(app.terminate(peerlimits::kExit)) << "the program did not end after SIGTERM";
}

}  // namespace
