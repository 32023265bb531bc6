#pragma once

#include <memory>
#include <string>

#include "tests/support/FakeCastReceiver.h"
#include "tests/support/PeerNetwork.h"

namespace peertest {

// Starts a copy of the running test in peer namespace `peer`, with `variable`=`role` in its
// environment: the copy sees the variable, plays a peer's part instead of the test and prints
// `ready` once it does. Null, with a failure added, when the copy did not start or did not get
// ready within 10 s.
std::shared_ptr<testsupport::PeerProcess> startTestCopyInPeer(testsupport::PeerNetwork& network,
                                                              const std::string& variable, const std::string& role,
                                                              const std::string& ready, int peer = 0);

// The part a copy plays as a cast receiver: `options` with the listening and multicast DNS
// addresses of peer `peer`; prints `ready`, then lives `seconds` (its network kills it earlier).
void playCastReceiver(testsupport::FakeCastReceiverOptions options, int peer, const std::string& ready, double seconds);

}  // namespace peertest
