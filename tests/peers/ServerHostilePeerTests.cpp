// The whole program's media server against a hostile peer on the home network: thousands of idle
// connections, then thousands of connections reset right after the handshake. Memory stays
// bounded during the flood and comes back near where it was once the peer lets go, and a good
// client is answered within a second throughout.

#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PeerNetwork;

constexpr int kIdleConnections = 4000;
constexpr int kResets = 4000;
constexpr auto kIdleHold = 3s;
constexpr auto kFloodLimit = 10s;  // each flood phase stops by then whatever its count
constexpr auto kStartLimit = peerlimits::kStart;
// The program has worked off a flood and given its memory back.
constexpr auto kSettleLimit = peerlimits::kState;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr auto kProbeInterval = 100ms;
constexpr std::size_t kMaxResident = 300u << 20;
// What the program may keep above its resident size before the flood once the peer has gone:
// the allocator keeps some freed memory, but no per-connection memory may stay.
constexpr std::size_t kSettledMargin = testsupport::residentLimit(48u << 20);

constexpr int kFlooder = 0;
constexpr int kGoodClient = 1;

// The peer's thousands of sockets live in this process.
bool raiseDescriptorLimit(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  limit.rlim_cur = needed;
  limit.rlim_max = std::max(limit.rlim_max, needed);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A blocking connect from the calling thread's namespace; the descriptor, or -1.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, PeerNetwork::kAppAddress, &address.sin_addr);
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset instead of an orderly end of stream.
void resetAndClose(int fd) {
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd);
}

// What the good client saw: every answer's status and the slowest answer.
struct Probes {
  int sent = 0;
  int answered = 0;  // with 404 within the limit
  std::vector<std::string> failures;
};

TEST(ServerHostilePeerTest, IdleAndResetFloodsKeepMemoryBoundedAndGoodClientsServed) {
  PeerNetwork network(2);
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port) << "the media server did not start; log:\n" << app.logText();
  ASSERT_TRUE(raiseDescriptorLimit(kIdleConnections + 256)) << "cannot raise the descriptor limit";

  const auto idle = app.residentBytes();
  ASSERT_TRUE(idle);

  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> peak{*idle};
  std::thread sampler([&] {
    const auto deadline = Clock::now() + 4 * kFloodLimit;
    while (flooding && Clock::now() < deadline) {
      if (auto now = app.residentBytes()) peak = std::max(peak.load(), *now);
      std::this_thread::sleep_for(20ms);
    }
  });

  Probes probes;
  peertest::NamespaceThread goodClient(network.peerNamespace(kGoodClient), [&] {
    const auto deadline = Clock::now() + 4 * kFloodLimit;
    while (flooding && Clock::now() < deadline) {
      const auto start = Clock::now();
      const auto status = peertest::timedGet(PeerNetwork::kAppAddress, *port, "/nothing", kAnswerLimit);
      ++probes.sent;
      if (status == 404) {
        ++probes.answered;
      } else {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        probes.failures.push_back((status ? "status " + std::to_string(*status) : std::string("no answer")) +
                                  " after " + std::to_string(took.count()) + " ms");
      }
      std::this_thread::sleep_for(kProbeInterval);
    }
  });

  int opened = 0;
  int reset = 0;
  peertest::NamespaceThread flooder(network.peerNamespace(kFlooder), [&] {
    std::vector<int> held;
    auto deadline = Clock::now() + kFloodLimit;
    while (opened < kIdleConnections && Clock::now() < deadline) {
      const int fd = connectTo(*port);
      if (fd < 0) break;
      held.push_back(fd);
      ++opened;
    }
    std::this_thread::sleep_for(kIdleHold);
    for (int fd : held) ::close(fd);

    deadline = Clock::now() + kFloodLimit;
    while (reset < kResets && Clock::now() < deadline) {
      const int fd = connectTo(*port);
      if (fd < 0) break;
      resetAndClose(fd);
      ++reset;
    }
  });
  flooder.join();
  ASSERT_EQ(flooder.error(), "");

  // Memory comes back once the peer is gone, while the good client keeps asking.
  const auto settleDeadline = Clock::now() + kSettleLimit;
  std::optional<std::size_t> settled = app.residentBytes();
  while (settled && *settled > *idle + kSettledMargin && Clock::now() < settleDeadline) {
    std::this_thread::sleep_for(100ms);
    settled = app.residentBytes();
  }
  flooding = false;
  goodClient.join();
  sampler.join();
  ASSERT_EQ(goodClient.error(), "");

  EXPECT_EQ(opened, kIdleConnections) << "the idle connections could not all be opened";
  EXPECT_EQ(reset, kResets) << "the resets could not all be made";
  EXPECT_LE(peak.load(), testsupport::residentPeakLimit(kMaxResident, *idle))
      << "resident memory during the flood: " << (peak.load() >> 20) << " MiB";
  ASSERT_TRUE(settled) << "the program ended; log:\n" << app.logText();
  EXPECT_LE(*settled, *idle + kSettledMargin)
      << "resident memory " << (*settled >> 20) << " MiB after the flood, " << (*idle >> 20) << " MiB before";
  EXPECT_GT(probes.sent, 10);
  EXPECT_EQ(probes.answered, probes.sent) << "the good client went unanswered: " << [&] {
    std::string text;
    for (const auto& failure : probes.failures) text += failure + "; ";
    return text;
  }();
  std::cout << "resident: " << (*idle >> 20) << " MiB idle, " << (peak.load() >> 20) << " MiB peak, "
            << (*settled >> 20) << " MiB after; " << probes.sent << " good requests\n";
}

}  // namespace
