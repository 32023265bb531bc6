#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Url.h"

class HTTPServer;

// The app's HTTP server, from which renderers fetch the media this computer serves: one shared
// instance that discovery starts and stops together with itself. It listens on every interface,
// on a port the system chooses anew at each start, and answers from the served-item table.
// `port` is the listening port in decimal, "0" until the first start; a stop keeps the last one.
//
// `startServer` and `stopServer` are called on the main queue and block until the listener is
// open or closed; `port` and `isRunning` may be read from any thread.
class LocalHTTPServer {
 public:
  static LocalHTTPServer& shared();

  LocalHTTPServer(const LocalHTTPServer&) = delete;
  LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

  // Starts the server unless it is running already.
  void startServer();
  // Stops the server when it is running; open connections are closed.
  void stopServer();

  std::string port() const;
  bool isRunning() const;
  // The server as a device reaches it through `host` (this computer's address on the device's
  // network): "http://<host>:<port>/", an IPv6 address in brackets, "localhost" when the host is
  // absent, empty or makes no URL. Served items resolve their paths against it.
  foundation::Url baseUrl(const std::optional<std::string>& host) const;
  const std::shared_ptr<HTTPServer>& server() const { return server_; }

 private:
  LocalHTTPServer();

  std::shared_ptr<HTTPServer> server_;
  mutable std::mutex mutex_;  // guards port_ and serialises start and stop
  std::string port_ = "0";
};
