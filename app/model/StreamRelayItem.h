#pragma once

// An item that has no bytes of its own: the local HTTP server relays a remote stream for it and
// always serves it as MP4 video. Its own module recognises it for the relay; the served-item
// rules only need to know that it is one.
class StreamRelayItem {
 public:
  virtual ~StreamRelayItem() = default;
};
