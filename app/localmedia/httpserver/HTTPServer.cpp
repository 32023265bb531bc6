#include "app/localmedia/httpserver/HTTPServer.h"

#include <algorithm>
#include <utility>

#include "app/services/HTTPLog.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

void logServer(HTTPLog::Level level, const std::function<std::string()>& message) {
  HTTPLog::log(level, HTTPLog::Level::info, message);
}

}  // namespace

std::shared_ptr<HTTPServer> HTTPServer::make() {
  std::shared_ptr<HTTPServer> server(new HTTPServer());
  std::weak_ptr<HTTPServer> weak = server;
  // Posted on the connection queue by a dying connection; handled right there.
  foundation::NotificationCenter::defaultCenter().addObserver(server.get(), "HTTPConnectionDidDie",
                                                              foundation::NotificationCenter::Delivery::postingThread,
                                                              [weak](const foundation::Notification& notification) {
                                                                if (auto self = weak.lock())
                                                                  self->connectionDidDie(notification.object.get());
                                                              });
  return server;
}

HTTPServer::HTTPServer()
    : serverQueue_(dispatch::SerialQueue::make("HTTPServer")),
      connectionQueue_(dispatch::SerialQueue::make("HTTPConnection")),
      connectionFactory_([](std::shared_ptr<net::TcpConnection> socket, HTTPConfig config) {
        return std::make_shared<HTTPConnection>(std::move(socket), std::move(config));
      }) {}

HTTPServer::~HTTPServer() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  stop();
}

void HTTPServer::onServerQueue(const std::function<void()>& block) const {
  if (serverQueue_->isCurrent()) {
    block();
  } else {
    serverQueue_->sync(block);
  }
}

net::SocketStatus HTTPServer::start() {
  net::SocketStatus status;
  onServerQueue([&] {
    std::weak_ptr<HTTPServer> weak = weak_from_this();
    auto queue = serverQueue_;
    status = listener_.start(
        interface_, port_, [queue](std::function<void()> block) { queue->async(std::move(block)); },
        [weak](std::shared_ptr<net::TcpConnection> socket) {
          if (auto self = weak.lock()) self->accept(std::move(socket));
        });
    if (!status) {
      logServer(HTTPLog::Level::error, [&] { return "HTTPServer: Failed to start HTTP Server: " + status.error; });
      return;
    }
    isRunning_ = true;
    logServer(HTTPLog::Level::info,
              [&] { return "HTTPServer: Started HTTP server on port " + std::to_string(listener_.localPort()); });
  });
  return status;
}

void HTTPServer::stop(bool keepExistingConnections) {
  onServerQueue([&] {
    listener_.stop();
    isRunning_ = false;
    if (keepExistingConnections) return;
    std::lock_guard lock(connectionsLock_);
    for (const auto& connection : connections_) connection->stop();
    connections_.clear();
  });
}

bool HTTPServer::isRunning() const {
  bool running = false;
  onServerQueue([&] { running = isRunning_; });
  return running;
}

uint16_t HTTPServer::listeningPort() const {
  uint16_t port = 0;
  onServerQueue([&] { port = isRunning_ ? listener_.localPort() : 0; });
  return port;
}

void HTTPServer::setConnectionFactory(ConnectionFactory factory) {
  serverQueue_->async(
      [this, self = shared_from_this(), factory = std::move(factory)] { connectionFactory_ = factory; });
}

void HTTPServer::setDocumentRoot(std::string documentRoot) {
  serverQueue_->async(
      [this, self = shared_from_this(), documentRoot = std::move(documentRoot)] { documentRoot_ = documentRoot; });
}

std::string HTTPServer::documentRoot() const {
  std::string value;
  onServerQueue([&] { value = documentRoot_; });
  return value;
}

void HTTPServer::setInterface(std::string address) {
  serverQueue_->async([this, self = shared_from_this(), address = std::move(address)] { interface_ = address; });
}

std::string HTTPServer::interface() const {
  std::string value;
  onServerQueue([&] { value = interface_; });
  return value;
}

void HTTPServer::setPort(uint16_t port) {
  serverQueue_->async([this, self = shared_from_this(), port] { port_ = port; });
}

uint16_t HTTPServer::port() const {
  uint16_t value = 0;
  onServerQueue([&] { value = port_; });
  return value;
}

size_t HTTPServer::numberOfHTTPConnections() const {
  std::lock_guard lock(connectionsLock_);
  return connections_.size();
}

HTTPConfig HTTPServer::config() const {
  HTTPConfig config;
  config.server = const_cast<HTTPServer*>(this);
  config.queue = connectionQueue_;
  onServerQueue([&] { config.documentRoot = documentRoot_; });
  return config;
}

// At the limit a new client takes the place of the connection that has waited longest for its
// request, silent ones (idle, half-open, kept-alive between requests) before those whose bytes
// wait to be read: a good client's request arrives with its connection and is seen at once, even
// while a flood keeps the connection queue from reading it. A connection answering a request (a
// renderer's stream, also a paused one) is never closed for another. Only when every connection answers is the newcomer
// closed at once: waiting in the kernel's backlog instead would keep it from an answer for as long as a stream lasts,
// and stopping accepting would leave a good client behind a flood of idle ones.
void HTTPServer::accept(std::shared_ptr<net::TcpConnection> socket) {
  {
    std::lock_guard lock(connectionsLock_);
    if (connections_.size() >= kMaxConnections && !closeLongestWaitingConnection()) {
      socket->disconnect();
      noteClosedAtLimit();
      return;
    }
  }
  auto connection = connectionFactory_(std::move(socket), config());
  if (!connection) return;
  {
    std::lock_guard lock(connectionsLock_);
    connections_.push_back(connection);
  }
  connection->start();
}

bool HTTPServer::closeLongestWaitingConnection() {
  // Whether bytes wait is asked only of a connection that waited longer than the silent one found
  // so far: the question may go to the kernel, and the list is mostly in the order of waiting.
  using TimePoint = std::chrono::steady_clock::time_point;
  auto longestSilent = connections_.end();
  auto longest = connections_.end();
  TimePoint silentSince, since;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    auto waiting = (*it)->awaitingRequestSince();
    if (!waiting) continue;
    if (longest == connections_.end() || *waiting < since) {
      longest = it;
      since = *waiting;
    }
    if (longestSilent != connections_.end() && *waiting >= silentSince) continue;
    if ((*it)->hasUnreadBytes()) continue;
    longestSilent = it;
    silentSince = *waiting;
  }
  auto chosen = longestSilent != connections_.end() ? longestSilent : longest;
  if (chosen == connections_.end()) return false;
  (*chosen)->stop();
  connections_.erase(chosen);
  noteClosedAtLimit();
  return true;
}

void HTTPServer::noteClosedAtLimit() {
  ++closedAtLimit_;
  const auto now = std::chrono::steady_clock::now();
  if (lastLimitLog_ && now - *lastLimitLog_ < std::chrono::duration<double>(kLimitLogIntervalSeconds)) return;
  lastLimitLog_ = now;
  const uint64_t closed = std::exchange(closedAtLimit_, 0);
  logServer(HTTPLog::Level::warning, [closed] {
    return "HTTPServer: " + std::to_string(closed) + " connection(s) closed at the limit of " +
           std::to_string(kMaxConnections);
  });
}

void HTTPServer::connectionDidDie(const void* connection) {
  std::shared_ptr<HTTPConnection> removed;  // released outside the lock
  std::lock_guard lock(connectionsLock_);
  auto it = std::ranges::find_if(connections_, [&](const auto& c) { return c.get() == connection; });
  if (it == connections_.end()) return;
  removed = std::move(*it);
  connections_.erase(it);
}
