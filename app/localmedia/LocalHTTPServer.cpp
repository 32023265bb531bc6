#include "app/localmedia/LocalHTTPServer.h"

#include "app/model/AdvancedLogger.h"

LocalHTTPServer& LocalHTTPServer::shared() {
  static LocalHTTPServer server;
  return server;
}

void LocalHTTPServer::startServer() {
  std::string port;
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    port = port_;
  }
  advancedLogger.info("start http server listen to port {}", port);
}

void LocalHTTPServer::stopServer() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  advancedLogger.info("stop http server");
}

std::string LocalHTTPServer::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool LocalHTTPServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}
