#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PeerNetwork.h"

namespace peertest {

// What a renderer (gmediarender) says of its transport, asked over UPnP from the app namespace.
struct Transport {
  std::string state;  // CurrentTransportState, or why there was none
  std::string uri;    // CurrentURI
  std::string metadata;
};

// Asks a renderer of the peer namespace for its AVTransport state, as a user would look at the TV.
// The control URL is read from the description at `location` once. Use it from the test's thread.
class RendererProbe {
 public:
  RendererProbe(const testsupport::PeerNetwork& network, const std::string& location);

  // Whether the description named an AVTransport control URL.
  bool ready() const { return !controlPath_.empty(); }

  Transport transport();
  // Where the renderer plays, from GetPositionInfo's RelTime ("h:mm:ss[.fff]"), in seconds; absent
  // without an answer or a readable time.
  std::optional<double> position();
  // Polls the position until `wanted` holds for it; the last one read either way.
  std::optional<double> waitForPosition(const std::function<bool(double)>& wanted, std::chrono::milliseconds limit);
  // Polls until `wanted` holds for the transport; the last answer either way.
  Transport waitUntil(const std::function<bool(const Transport&)>& wanted, std::chrono::milliseconds limit);
  Transport waitFor(const std::string& state, std::chrono::milliseconds limit);
  // Every state the renderer reported while it was polled for `span`, in order, repeats left out.
  std::vector<std::string> statesDuring(std::chrono::milliseconds span);
  // The renderer's Master volume (RenderingControl's GetVolume); absent without an answer.
  std::optional<int> volume();

  // Another control point on the renderer's network, in the namespace of peer `peer`, sends one
  // action as such a controller would (AVTransport, or RenderingControl with `rendering`); whether
  // the renderer answered it with success.
  bool controlFromPeer(int peer, const std::string& name, std::vector<std::pair<std::string, std::string>> arguments,
                       bool rendering = false);

 private:
  std::optional<std::string> action(const std::string& name);
  void inApp(const std::function<void()>& body);

  const testsupport::PeerNetwork& network_;
  std::string host_;
  int port_ = 0;
  std::string controlPath_;
  std::string renderingPath_;
};

}  // namespace peertest
