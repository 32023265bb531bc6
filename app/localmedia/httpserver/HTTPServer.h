#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/localmedia/httpserver/HTTPConnection.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/TcpSocket.h"

// The listening HTTP server: accepts clients on an interface and port and makes one connection
// per client with its connection factory, keeping them in a list until they die. At most
// kMaxConnections are open at once (see `accept`).
//
// Thread contract: every setting, start, stop and the accept callback run on the "HTTPServer"
// queue. `start`, `stop`, the getters and `numberOfHTTPConnections` block their caller until
// done there; setters return at once and take effect before a later `start`. All connections run
// on the one "HTTPConnection" queue. Bonjour publishing is not offered.
class HTTPServer : public std::enable_shared_from_this<HTTPServer> {
 public:
  // Makes the connection for an accepted socket; called on the "HTTPServer" queue.
  using ConnectionFactory =
      std::function<std::shared_ptr<HTTPConnection>(std::shared_ptr<net::TcpConnection> socket, HTTPConfig config)>;

  // Renderers use a few connections each; hundreds are only ever held by a peer that floods.
  static constexpr size_t kMaxConnections = 256;
  // Connections closed at the limit are reported in one log line at most this often.
  static constexpr double kLimitLogIntervalSeconds = 10;

  static std::shared_ptr<HTTPServer> make();
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Starts listening; on failure stays stopped and returns the socket layer's failure (a fixed port
  // in use: std::errc::address_in_use).
  net::SocketStatus start();
  // Stops listening and, unless `keepExistingConnections`, stops every connection.
  void stop(bool keepExistingConnections = false);
  bool isRunning() const;
  // The port listened on while running, else 0.
  uint16_t listeningPort() const;

  void setConnectionFactory(ConnectionFactory factory);
  void setDocumentRoot(std::string documentRoot);
  std::string documentRoot() const;
  // Empty: every interface.
  void setInterface(std::string address);
  std::string interface() const;
  // 0: the system chooses a free port at every start.
  void setPort(uint16_t port);
  uint16_t port() const;

  size_t numberOfHTTPConnections() const;
  HTTPConfig config() const;

 private:
  HTTPServer();

  // Runs `block` on the server queue and waits for it (inline when already there).
  void onServerQueue(const std::function<void()>& block) const;
  void accept(std::shared_ptr<net::TcpConnection> socket);
  // Requires connectionsLock_.
  bool closeLongestWaitingConnection();
  void noteClosedAtLimit();
  void connectionDidDie(const void* connection);

  dispatch::SerialQueuePtr serverQueue_;
  dispatch::SerialQueuePtr connectionQueue_;
  net::TcpListener listener_;

  // Settings, touched on the server queue only.
  ConnectionFactory connectionFactory_;
  std::string documentRoot_;
  std::string interface_;
  uint16_t port_ = 0;
  bool isRunning_ = false;
  // Connections closed at the limit since the last report of them, and when that was.
  uint64_t closedAtLimit_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastLimitLog_;

  mutable std::mutex connectionsLock_;
  std::vector<std::shared_ptr<HTTPConnection>> connections_;
};
