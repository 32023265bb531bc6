/*
 * Runs one test in three processes to check multicast discovery between two network namespaces.
 * The outer process starts a copy of itself as the receiver in the peer namespace, waits for its
 * ready line, then runs the test again on the app side and passes along the receiver's process id.
 * The app-side run finds the device, opens a session to it, kills the receiver and waits for the
 * device to go. An environment variable and PeerNetwork::insideApp() decide which of the three
 * parts a process plays.
 */
#include "platform/cast/DiscoveryManager.h"
#include "platform/cast/SessionManager.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using testsupport::PeerNetwork;

// Set in the copy of this binary that plays the receiver inside the peer namespace.
constexpr const char* kReceiverRole = "BMA_CAST_RECEIVER_ROLE";
constexpr const char* kReady = "fake receiver ready";
constexpr const char* kDeviceId = "5a4b3c2d1e0f11223344556677889900";
// Short enough that the killed receiver's records run out within the test, long enough that the
// re-queries near their end are answered on a busy machine.
constexpr uint32_t kShortTtl = 10;
// Discovery asks at once and the receiver answers at once.
constexpr double kFoundLimit = peerlimits::seconds(peerlimits::kFound);
// The kill may come just after an answer, when the records still have their full 10 s to live, so
// the wait covers that whole life plus an allowance.
constexpr double kGoneLimit = kShortTtl + peerlimits::seconds(peerlimits::kAnswer);

class Found : public cast::DiscoveryListener {
 public:
  void didInsertDevice(const cast::DevicePtr& device, size_t) override { inserted = device; ++inserts; }
  void didRemoveDevice(const cast::DevicePtr&, size_t) override { ++removals; }
  cast::DevicePtr inserted;
  int inserts = 0;
  int removals = 0;
};

// Keeps both outcomes of a session start, so a refused session ends the wait at once and its
// message can be printed.
class Sessions : public cast::SessionManagerListener {
 public:
  void didStartSession(cast::SessionManager&, const cast::SessionPtr&) override { started = true; }
  void didFailToStartSession(cast::SessionManager&, const cast::SessionPtr&, const cast::Error& error) override {
    failure = error;
  }
  bool started = false;
  std::optional<cast::Error> failure;
};

// The receiver's side: serve until killed (bounded, in case nobody does).
void playReceiver() {
  testsupport::FakeCastReceiverOptions options;
  options.deviceId = kDeviceId;
  options.friendlyName = "Namespace TV";
  options.listenAddress = PeerNetwork::peerAddress();
  options.multicastDns = true;
  options.multicastInterfaceAddress = PeerNetwork::peerAddress();
  options.recordTtl = kShortTtl;
  testsupport::FakeCastReceiver receiver(options);
  // std::endl flushes, so the ready line reaches the waiting process while this one goes on
  // serving.
  std::cout << kReady << " on port " << receiver.port() << std::endl;
  // The predicate is never true, so only the time limit or the kill ends the wait.
  receiver.waitFor([] { return false; }, peerlimits::seconds(peerlimits::kTestCopy));
}

TEST(CastPeer, DiscoversAReceiverOverMulticastAndLosesItWhenItVanishes) {
  // This check has to come first: the receiver copy is started with a filter for this same test
  // and would otherwise set up a network of its own.
  if (std::getenv(kReceiverRole)) return playReceiver();

  if (PeerNetwork::insideApp()) {
    // The packets come from another process in real time, which a virtual clock would not follow.
    dispatch::main().useRealClock();
    auto found = std::make_shared<Found>();
    auto sessions = std::make_shared<Sessions>();
    {
      cast::DiscoveryManager discovery;
      discovery.addListener(found);
      discovery.startDiscovery();
      ASSERT_TRUE(dispatch::main().runUntil([&] { return found->inserted != nullptr; }, kFoundLimit))
          << "the receiver was not found";
      const auto& device = *found->inserted;
      EXPECT_EQ(device.deviceId, kDeviceId);
      EXPECT_EQ(device.friendlyName, "Namespace TV");
      EXPECT_EQ(device.modelName, "Chromecast");
      EXPECT_EQ(device.address, PeerNetwork::peerAddress());
      EXPECT_EQ(device.type, cast::DeviceType::tv);

      // The address and port found are the ones the receiver serves on.
      {
        cast::SessionManager manager;
        manager.addListener(sessions);
        ASSERT_TRUE(manager.startSession(found->inserted));
        ASSERT_TRUE(dispatch::main().runUntil([&] { return sessions->started || sessions->failure; }, kFoundLimit));
        EXPECT_TRUE(sessions->started) << (sessions->failure ? sessions->failure->message : "");
        manager.endSession(true);
      }

      ::kill(std::stoi(PeerNetwork::appValue("receiverPid")), SIGKILL);
      EXPECT_TRUE(dispatch::main().runUntil([&] { return found->removals == 1; }, kGoneLimit))
          << "the receiver was not removed after its records expired";
      EXPECT_EQ(found->inserts, 1);
      EXPECT_EQ(discovery.deviceCount(), 0u);
    }
    dispatch::main().useVirtualClock();
    return;
  }

  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto receiver = network.runInPeer({"env", std::string(kReceiverRole) + "=1", self.string(),
                                     std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  ASSERT_TRUE(receiver);
  // Waiting here keeps the receiver's start-up out of the time limit for finding it.
  ASSERT_TRUE(receiver->waitForLog(kReady, peerlimits::kStart)) << "the fake receiver did not start";
  network.runTestInApp({{"receiverPid", std::to_string(receiver->pid())}});
}

}  // namespace
