#include "tests/peers/RunningApp.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PeerNetwork;

constexpr int kFloodPeer = 0;
constexpr int kGoodPeer = 1;
constexpr auto kStartLimit = peerlimits::kStart;
constexpr auto kFloodLength = 4s;
// Enough for any sender thread to keep the link busy for kFloodLength; the clock stops it first.
constexpr uint64_t kMaxPackets = 5'000'000;
constexpr std::size_t kMaxResident = 300u << 20;
// What the program may keep after a flood beyond what it had before: the devices the flood
// described and allocator slack, far below what an unbounded queue or table takes.
constexpr std::size_t kSettledGrowth = testsupport::residentLimit(64u << 20);
// The program has worked off a flood and given its memory back.
constexpr auto kSettleLimit = peerlimits::kState;
constexpr auto kAnswerLimit = peerlimits::kAnswer;
constexpr auto kGetInterval = 200ms;
constexpr auto kSamplingInterval = 100ms;
constexpr auto kFoundLimit = peerlimits::kFound;
constexpr auto kExitLimit = peerlimits::kExit;
// One count line per interval over the floods, and the odd start-up line.
constexpr std::size_t kMaxMdnsLogLines = 10;
constexpr const char* kReceiverId = "77aa66bb55cc44dd33ee22ff11009988";
constexpr uint32_t kMaximalTtl = 0xffffffff;

// Multicast DNS answers as a receiver would send them, by hand: PTR, SRV, TXT and A.
class Answer {
 public:
  Answer() {
    u16(0);
    u16(0x8400);  // an authoritative answer
    u16(0);
    u16(4);
    u16(0);
    u16(0);
  }

  Answer& receiver(const std::string& instance, const std::string& host, const std::vector<std::string>& texts) {
    record("_googlecast._tcp.local", 12, [&] { name(instance); });
    record(instance, 33, [&] {
      u16(0);
      u16(0);
      u16(8009);
      name(host);
    });
    record(instance, 16, [&] {
      for (const auto& text : texts) {
        out_ += static_cast<char>(text.size());
        out_ += text;
      }
    });
    record(host, 1, [&] { out_ += std::string("\xc6\x12\x00\x02", 4); });  // 198.18.0.2
    return *this;
  }

  const std::string& bytes() const { return out_; }

 private:
  void u16(unsigned value) {
    out_ += static_cast<char>((value >> 8) & 0xff);
    out_ += static_cast<char>(value & 0xff);
  }
  void name(const std::string& dotted) {
    std::size_t start = 0;
    for (std::size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1) {
      out_ += static_cast<char>(dot - start);
      out_ += dotted.substr(start, dot - start);
    }
    out_ += static_cast<char>(dotted.size() - start);
    out_ += dotted.substr(start);
    out_ += '\0';
  }
  void record(const std::string& owner, unsigned type, const std::function<void()>& data) {
    name(owner);
    u16(type);
    u16(0x8001);
    u16(kMaximalTtl >> 16);
    u16(kMaximalTtl & 0xffff);
    const std::size_t lengthAt = out_.size();
    u16(0);
    data();
    const std::size_t length = out_.size() - lengthAt - 2;
    out_[lengthAt] = static_cast<char>(length >> 8);
    out_[lengthAt + 1] = static_cast<char>(length & 0xff);
  }

  std::string out_;
};

// Each packet a receiver on a host never named before.
std::string changingTarget(uint64_t n) {
  return Answer()
      .receiver("Flood-" + std::to_string(n % 4) + "._googlecast._tcp.local", "host-" + std::to_string(n) + ".local",
                {"id=f100d" + std::to_string(n % 4), "fn=Flood", "ca=5"})
      .bytes();
}

// ~9 KB, most of it TXT strings; the host changes too.
std::string large(uint64_t n) {
  std::vector<std::string> texts{"id=b16" + std::to_string(n % 8), "fn=Large", "ca=5"};
  for (int i = 0; texts.size() < 36; ++i) texts.push_back("k" + std::to_string(i) + "=" + std::string(240, 'x'));
  return Answer()
      .receiver("Large-" + std::to_string(n % 8) + "._googlecast._tcp.local", "big-" + std::to_string(n) + ".local",
                texts)
      .bytes();
}

using PacketMaker = std::string (*)(uint64_t);

// Sends made packets to the multicast DNS group from the flood peer's namespace as fast as one
// thread can, until `length` has passed, kMaxPackets went out or stop() is called.
class Flood {
 public:
  Flood(const PeerNetwork& network, PacketMaker make, Clock::duration length)
      : thread_(network.peerNamespace(kFloodPeer), [this, make, length] { run(make, length); }) {}

  void stop() { stopping_ = true; }
  void join() { thread_.join(); }
  std::string error() const { return thread_.error(); }
  uint64_t sent() const { return sent_; }
  bool finished() const { return finished_; }
  // Waits (bounded) until the flood has run for `span`.
  bool waitUntilRunning(Clock::duration span, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return started_ && Clock::now() - *started_ >= span; });
  }

 private:
  void run(PacketMaker make, Clock::duration length) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr local{};
    ::inet_pton(AF_INET, PeerNetwork::peerAddress(kFloodPeer).c_str(), &local);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
    const unsigned char loop = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    const auto start = Clock::now();
    {
      std::lock_guard lock(mutex_);
      started_ = start;
    }
    uint64_t n = 0;
    for (; n < kMaxPackets && !stopping_ && Clock::now() - start < length; ++n) {
      const std::string packet = make(n);
      ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
      sent_ = n + 1;
      if (n % 1024 == 0) changed_.notify_all();
    }
    ::close(fd);
    finished_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> started_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> sent_{0};
  peertest::NamespaceThread thread_;
};

// GETs to the media server from the good peer, one every kGetInterval until stopped.
struct Prober {
  Prober(const PeerNetwork& network, int port)
      : thread(network.peerNamespace(kGoodPeer), [this, port] {
          while (!stopping) {
            const auto start = Clock::now();
            const auto status = peertest::timedGet(PeerNetwork::kAppAddress, port, "/nothing", kAnswerLimit);
            ++requests;
            if (!status) ++unanswered;
            std::this_thread::sleep_until(start + kGetInterval);
          }
        }) {}
  ~Prober() { stop(); }
  void stop() {
    stopping = true;
    thread.join();
  }

  std::atomic<bool> stopping{false};
  std::atomic<int> requests{0};
  std::atomic<int> unanswered{0};
  peertest::NamespaceThread thread;
};

// A peer floods the multicast DNS group with answers that make a discovery table grow (a new
// host every packet, records that claim to live forever) and with packets as large as the
// protocol allows. The running program stays small, keeps serving, still finds a real receiver
// afterwards and ends on SIGTERM while the flood goes on.
TEST(MdnsFloodPeerTest, ProgramStaysBoundedAndResponsiveUnderMulticastDnsFloods) {
  PeerNetwork network(2);
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  peertest::RunningApp app(network);
  ASSERT_TRUE(app.started());
  const auto port = app.mediaServerPort(kStartLimit);
  ASSERT_TRUE(port) << app.logText();
  const auto idle = app.residentBytes();
  ASSERT_TRUE(idle);

  const struct {
    const char* label;
    PacketMaker make;
  } floods[] = {
      {"a new SRV target every packet, maximal TTL", changingTarget},
      {"9 KB answers", large},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.label);
    Prober prober(network, *port);
    Flood sender(network, flood.make, kFloodLength);
    std::size_t peak = 0;
    while (!sender.finished()) {
      peak = std::max(peak, app.residentBytes().value_or(0));
      std::this_thread::sleep_for(kSamplingInterval);
    }
    sender.join();
    prober.stop();
    ASSERT_EQ(sender.error(), "");
    ASSERT_EQ(prober.thread.error(), "");
    std::cout << flood.label << ": " << sender.sent() << " packets, peak resident " << (peak >> 20) << " MiB (idle "
              << (*idle >> 20) << " MiB)" << std::endl;
    EXPECT_LE(peak, testsupport::residentPeakLimit(kMaxResident, *idle))
        << "peak resident memory, " << sender.sent() << " packets sent";
    EXPECT_GT(prober.requests, 0);
    EXPECT_EQ(prober.unanswered, 0) << "of " << prober.requests << " requests to the media server, " << sender.sent()
                                    << " packets sent";
  }

  // The backlog, if any, is gone: memory comes back to near where it was.
  const auto settleBy = Clock::now() + kSettleLimit;
  std::size_t settled = app.residentBytes().value_or(0);
  while (settled > *idle + kSettledGrowth && Clock::now() < settleBy) {
    std::this_thread::sleep_for(kSamplingInterval);
    settled = app.residentBytes().value_or(0);
  }
  EXPECT_LE(settled, *idle + kSettledGrowth) << "idle before the floods: " << *idle;

  // Drops and malformed packets are logged as counts, not one line each.
  const std::string log = app.logText();
  std::size_t mdnsLines = 0;
  for (std::size_t at = 0; (at = log.find("multicast DNS", at)) != std::string::npos; ++at) ++mdnsLines;
  EXPECT_LE(mdnsLines, kMaxMdnsLogLines);

  // A real receiver that comes up afterwards is found.
  {
    std::promise<void> found;
    peertest::NamespaceThread receiver(network.peerNamespace(kGoodPeer), [&, done = found.get_future().share()] {
      testsupport::FakeCastReceiverOptions options;
      options.deviceId = kReceiverId;
      options.friendlyName = "After Flood TV";
      options.listenAddress = PeerNetwork::peerAddress(kGoodPeer);
      options.multicastDns = true;
      options.multicastInterfaceAddress = PeerNetwork::peerAddress(kGoodPeer);
      testsupport::FakeCastReceiver fake(options);
      done.wait_for(kFoundLimit + 5s);
    });
    EXPECT_TRUE(app.waitForLogLine({"device added", kReceiverId}, kFoundLimit)) << "the receiver was not found";
    found.set_value();
    receiver.join();
    ASSERT_EQ(receiver.error(), "");
  }

  // SIGTERM while a flood goes on.
  Flood sender(network, changingTarget, 3 * kExitLimit);
  ASSERT_TRUE(sender.waitUntilRunning(1s, peerlimits::kStart));
  const auto exit = app.terminate(kExitLimit);
  sender.stop();
  sender.join();
  ASSERT_TRUE(exit) << "the program did not end within " << kExitLimit.count() << " ms of SIGTERM under a flood";
  EXPECT_TRUE(WIFEXITED(*exit)) << "ended by signal " << WTERMSIG(*exit);
}

}  // namespace
