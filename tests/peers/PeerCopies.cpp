/*
 * Re-executes the running test binary inside a peer namespace and lets that second process act as
 * a cast receiver whose view reaches the test as printed lines. The starting side filters the copy
 * down to the current test and blocks until its ready line shows. The copy prints that line once
 * its fake receiver exists, then loops until its time is up, waiting for the journal to differ
 * from what it last wrote and writing the difference.
 */
#include "tests/peers/PeerCopies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>

namespace peertest {

std::shared_ptr<testsupport::PeerProcess> startTestCopyInPeer(testsupport::PeerNetwork& network,
                                                              const std::string& variable, const std::string& role,
                                                              const std::string& ready, int peer) {
  std::error_code error;
  // The link resolves to the binary now running, so the copy is the same build whatever path or
  // working folder the test was started from.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    ADD_FAILURE() << "cannot read this test binary's path: " << error.message();
    return nullptr;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // env sets the variable for the copy alone, and the filter names exactly this test, so the copy
  // enters the same test body and finds its role there.
  auto copy = network.runInPeer({"env", variable + "=" + role, self.string(),
                                 std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                                peer);
  if (!copy) return nullptr;
  if (!copy->waitForLog(ready, peerlimits::kStart)) {
    ADD_FAILURE() << "the peer copy of the test (" << role << ") did not get ready";
    return nullptr;
  }
  return copy;
}

bool CastReceiverJournal::changed() const {
  return render() != printed_ || receiver_.fetches().size() > fetchesPrinted_;
}

void CastReceiverJournal::write(std::ostream& out) {
  auto now = render();
  auto fetches = receiver_.fetches();
  // fetchesPrinted_ is a cursor into the receiver's list of fetches: with 2 written and 5 seen,
  // entries 2, 3 and 4 are written and the cursor ends at 5.
  for (; fetchesPrinted_ < fetches.size(); ++fetchesPrinted_) {
    const auto& fetch = fetches[fetchesPrinted_];
    out << "fetched " << fetch.url << " status " << fetch.status << " bytes " << fetch.bytes << "\n";
  }
  // Lines are compared by position, so render() must keep its order. Before the first write
  // printed_ is empty and all three state lines go out.
  for (size_t line = 0; line < now.size(); ++line)
    if (line >= printed_.size() || now[line] != printed_[line]) out << now[line] << "\n";
  printed_ = std::move(now);
  out.flush();
}

std::vector<std::string> CastReceiverJournal::render() const {
  auto media = receiver_.media();
  std::ostringstream launches, state, volume;
  launches << "launch requests " << receiver_.receivedCount("LAUNCH");
  state << "media " << media.playerState << " at " << media.currentTime;
  volume << "volume " << receiver_.volume() << " muted " << receiver_.muted();
  return {launches.str(), state.str(), volume.str()};
}

void playCastReceiver(testsupport::FakeCastReceiverOptions options, const std::string& address,
                      const std::string& ready, double seconds) {
  options.listenAddress = address;
  options.multicastDns = true;
  options.multicastInterfaceAddress = address;
  testsupport::FakeCastReceiver receiver(options);
  // std::endl flushes, so the ready line reaches the process waiting for it at once instead of
  // staying in the buffer.
  std::cout << ready << " on port " << receiver.port() << std::endl;
  CastReceiverJournal journal(receiver);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // The wait is bounded so that the loop looks at the end time even when nothing happens; after
    // a wait without a change, write() finds nothing new to print.
    receiver.waitFor([&] { return journal.changed(); }, 1.0);
    journal.write(std::cout);
  }
}

void playCastReceiver(testsupport::FakeCastReceiverOptions options, int peer, const std::string& ready,
                      double seconds) {
  playCastReceiver(std::move(options), testsupport::PeerNetwork::peerAddress(peer), ready, seconds);
}

}  // namespace peertest
