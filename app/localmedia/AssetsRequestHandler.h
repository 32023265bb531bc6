#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/localmedia/httpserver/HTTPConnection.h"
#include "app/localmedia/httpserver/HTTPResponse.h"
#include "app/model/BAMediaItem.h"

// How long one request waits for an item to deliver its bytes, and again for its URL. The wait
// holds the server's one connection queue, so a slow item must not stall every renderer.
inline constexpr double kServedItemWaitSeconds = 10.0;
// How long a request waits for bytes an item makes on a queue of its own (a photo encoded for a
// TV). The wait holds nothing but that request: as long as a TV waits for a picture.
inline constexpr double kLateDataWaitSeconds = 30.0;

// What a relayed answer needs of the request beyond its method and target: the connection it
// continues on by itself, and the "Range" header it forwards.
struct AssetsRequestContext {
  std::weak_ptr<HTTPConnection> connection;
  std::optional<std::string> range;
};

// The answer to a GET of a served item whose bytes the server relays from a remote stream, made by
// the module that makes such items (the video site's), or null for an item it does not relay.
// Called on the "HTTPConnection" queue with the request's target.
using RelayResponder = std::shared_ptr<HTTPResponse> (*)(const std::shared_ptr<BAMediaItem>& item,
                                                         const AssetsRequestContext& context,
                                                         const std::optional<std::string>& uri);

// Set by the module that makes relayed items before it hands out its first one; this server knows
// no such module itself. Any thread.
void setRelayResponder(RelayResponder responder);

// The answer to one request of a renderer: the served item registered under the request's path
// (URLHelper), as its bytes with its DLNA headers, the relay of its remote stream (through the
// relay responder, whose answer carries headers of its own), a redirect to its own http(s) URL, or
// 404. HEAD gets what GET gets, without the body; a relayed stream's HEAD gets its headers alone.
// Bytes an item makes later (BAMediaItem::makesDataLater) are answered when they come, without
// holding the connection queue, when the context names the connection (otherwise they are waited
// for as any other's).
// Only registered paths are answered; the request path never names a file.
//
// Called on the server's "HTTPConnection" queue (never on the main queue: items may deliver there,
// and the handler waits for them). `method` and `uri` are absent when the request had none. Each
// of the item's two answers is waited for at most `waitSeconds`; a later one is ignored. The item's
// completions may run on any thread, or before the item's call returns.
std::shared_ptr<HTTPResponse> assetsResponse(const std::optional<std::string>& method,
                                             const std::optional<std::string>& uri,
                                             double waitSeconds = kServedItemWaitSeconds,
                                             const AssetsRequestContext& context = {});
