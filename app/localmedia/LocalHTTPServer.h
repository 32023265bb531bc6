#pragma once

#include <mutex>
#include <string>

// The app's HTTP server, from which renderers fetch the media this computer serves: one shared
// instance that discovery starts and stops together with itself. `port` is the listening port
// in decimal, "0" until the first start; a stop keeps the last one.
//
// The listener comes with the HTTP server core.
//
// `startServer` and `stopServer` are called on the main queue; `port` and `isRunning` may be read
// from any thread.
class LocalHTTPServer {
 public:
  static LocalHTTPServer& shared();

  LocalHTTPServer(const LocalHTTPServer&) = delete;
  LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

  // Starts the server unless it is running already.
  void startServer();
  // Stops the server when it is running.
  void stopServer();

  std::string port() const;
  bool isRunning() const;

 private:
  LocalHTTPServer() = default;

  mutable std::mutex mutex_;
  std::string port_ = "0";
  bool running_ = false;
};
