#include "tests/peers/PeerCopies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace peertest {

std::shared_ptr<testsupport::PeerProcess> startTestCopyInPeer(testsupport::PeerNetwork& network,
                                                              const std::string& variable, const std::string& role,
                                                              const std::string& ready, int peer) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    ADD_FAILURE() << "cannot read this test binary's path: " << error.message();
    return nullptr;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto copy = network.runInPeer({"env", variable + "=" + role, self.string(),
                                 std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                                peer);
  if (!copy) return nullptr;
  if (!copy->waitForLog(ready, std::chrono::seconds(10))) {
    ADD_FAILURE() << "the peer copy of the test (" << role << ") did not get ready";
    return nullptr;
  }
  return copy;
}

void playCastReceiver(testsupport::FakeCastReceiverOptions options, int peer, const std::string& ready,
                      double seconds) {
  options.listenAddress = testsupport::PeerNetwork::peerAddress(peer);
  options.multicastDns = true;
  options.multicastInterfaceAddress = testsupport::PeerNetwork::peerAddress(peer);
  testsupport::FakeCastReceiver receiver(options);
  std::cout << ready << " on port " << receiver.port() << std::endl;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace peertest
