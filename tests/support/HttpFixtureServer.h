#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A request as the fixture server received it.
struct FixtureRequest {
  std::string method;
  std::string target;  // as sent: path and query ("/a/b?x=1")
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

// What the server answers. "Content-Length" is added unless the headers have one or the body is
// sent chunked; "Connection: close" is always added (one request per connection).
struct FixtureResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;              // body in "Transfer-Encoding: chunked", one chunk per 4 KiB
  double delaySeconds = 0;           // wait before answering
  std::optional<size_t> stallAfter;  // send the head and this many body bytes, then hold the
                                     // connection open until the client leaves or the server stops

  static FixtureResponse text(int status, std::string body, std::string contentType = "text/plain");
  static FixtureResponse redirect(int status, std::string location);
};

// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 (or another loopback address, a
// host of its own to the code under test) on a port the system chooses,
// answers each connection on its own thread, routes by method and path (query ignored) and
// records every request. Unrouted requests get 404. The destructor stops it, also ending stalled
// and delayed answers at once. Handlers run on the server's connection threads.
class HttpFixtureServer {
 public:
  using Handler = std::function<FixtureResponse(const FixtureRequest&)>;

  // `host`: a numeric address of 127.0.0.0/8.
  explicit HttpFixtureServer(std::string host = "127.0.0.1");
  ~HttpFixtureServer();
  HttpFixtureServer(const HttpFixtureServer&) = delete;
  HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  // "http://<host>:<port>" followed by `target` ("/desc.xml").
  std::string url(const std::string& target) const;

  // Routes a method ("GET", "POST", ...) and path to a handler or a fixed answer; a later route
  // for the same pair replaces the earlier one.
  void route(const std::string& method, const std::string& path, Handler handler);
  void route(const std::string& method, const std::string& path, FixtureResponse response);

  // The requests received so far, in arrival order.
  std::vector<FixtureRequest> requests() const;
  size_t requestCount() const;
  // Waits (real time, bounded) until at least `count` requests have arrived.
  bool waitForRequests(size_t count, double seconds = 5.0) const;

  // A port on 127.0.0.1 where nothing listens (connections are refused).
  static int unusedPort();

 private:
  void acceptLoop();
  void serve(int fd);
  // Waits up to `seconds` (negative: until the server stops); false once the server is stopping
  // or the client has closed the connection.
  bool hold(int fd, double seconds);

  std::string host_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<FixtureRequest> requests_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;
};

}  // namespace testsupport
