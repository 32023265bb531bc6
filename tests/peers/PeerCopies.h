#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerNetwork.h"

namespace peertest {

// Starts a copy of the running test in peer namespace `peer`, with `variable`=`role` in its
// environment: the copy sees the variable, plays a peer's part instead of the test and prints
// `ready` once it does. Null, with a failure added, when the copy did not start or did not get
// ready within peerlimits::kStart.
std::shared_ptr<testsupport::PeerProcess> startTestCopyInPeer(testsupport::PeerNetwork& network,
                                                              const std::string& variable, const std::string& role,
                                                              const std::string& ready, int peer = 0);

// What a fake receiver has seen, written as lines whenever it changes, so that the copy in the
// app namespace can check the receiver's side of every step (it cannot reach the fake's members
// across processes): "fetched <url> status <code> bytes <n>" once per fetch, and the lines
// "launch requests <n>", "media <player state> at <seconds>" and "volume <level> muted <0|1>"
// each time they change.
class CastReceiverJournal {
 public:
  explicit CastReceiverJournal(const testsupport::FakeCastReceiver& receiver) : receiver_(receiver) {}

  bool changed() const;
  // Each fetch once, then each state line that differs from the one written before. The state is
  // read first, so a fetch is never written after the state it led to.
  void write(std::ostream& out);

 private:
  std::vector<std::string> render() const;

  const testsupport::FakeCastReceiver& receiver_;
  std::vector<std::string> printed_;
  size_t fetchesPrinted_ = 0;
};

// The part a copy plays as a cast receiver: `options` with the listening and multicast DNS
// address `address` (its peer namespace's); prints `ready`, then writes its journal to standard
// output for `seconds` (its network kills it earlier).
void playCastReceiver(testsupport::FakeCastReceiverOptions options, const std::string& address,
                      const std::string& ready, double seconds);
// The same on the address of peer `peer` of the LAN.
void playCastReceiver(testsupport::FakeCastReceiverOptions options, int peer, const std::string& ready, double seconds);

}  // namespace peertest
