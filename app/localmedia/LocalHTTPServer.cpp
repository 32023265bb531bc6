/*
 * Owns the process's HTTP listener and builds the URLs that lead to it. A start records the port
 * under the mutex, and `baseUrl` reads it back through `port`, so a URL made before the first
 * start carries port 0.
 */
#include "app/localmedia/LocalHTTPServer.h"

#include "app/localmedia/AssetsHTTPConnection.h"
#include "app/localmedia/httpserver/HTTPServer.h"
#include "app/services/AdvancedLogger.h"

LocalHTTPServer& LocalHTTPServer::shared() {
  // Never destroyed: connections may still finish on their queue while the process exits.
  static LocalHTTPServer* server = new LocalHTTPServer;
  return *server;
}

LocalHTTPServer::LocalHTTPServer() : server_(HTTPServer::make()) {
  server_->setConnectionFactory([](std::shared_ptr<net::TcpConnection> socket, HTTPConfig config) {
    return std::make_shared<AssetsHTTPConnection>(std::move(socket), std::move(config));
  });
}

void LocalHTTPServer::startServer() {
  std::lock_guard lock(mutex_);
  if (server_->isRunning()) return;
  if (const net::SocketStatus status = server_->start(); !status) {
    advancedLogger.error("start http server error {}", status.error);
    return;
  }
  // Reached only after a successful start; a failed one leaves the previous port text.
  port_ = std::to_string(server_->listeningPort());
  advancedLogger.info("start http server listen to port {}", port_);
}

void LocalHTTPServer::stopServer() {
  std::lock_guard lock(mutex_);
  if (!server_->isRunning()) return;
  server_->stop();
  advancedLogger.info("stop http server");
}

std::string LocalHTTPServer::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool LocalHTTPServer::isRunning() const {
  // Takes no lock, so it doesn't wait for a start or stop holding the mutex.
  return server_->isRunning();
}

foundation::Url LocalHTTPServer::baseUrl(const std::optional<std::string>& host) const {
  const std::string portText = port();
  std::string name = host.value_or("");
  if (name.empty()) name = "localhost";
  // Brackets keep an IPv6 address's colons apart from the port's: "fe80::1" becomes "[fe80::1]",
  // while a bracketed host stays unchanged.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  if (auto url = foundation::Url::parse("http://" + name + ":" + portText + "/")) return *url;
  return *foundation::Url::parse("http://localhost:" + portText + "/");
}
