/*
 * Answers HTTP requests on a loopback address with responses that tests register by method and
 * path. An accept thread starts one thread per connection, which reads a request, logs it, runs
 * the matching handler and sends the result, with optional delay, chunking or stall. The mutex
 * guards the routes, the log, the thread list and the stop flag. A pipe serves as the stop signal:
 * threads poll it next to their socket, so waits without a time limit still end when the server is
 * destroyed.
 */
#include "tests/support/HttpFixtureServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace testsupport {

namespace {

// Tested before each read, so a head may pass this by up to one read buffer.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// A longer announced body is read only this far, not refused.
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr size_t kChunkBytes = 4096;

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must match first, because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower() is undefined for negative char values other
           // than EOF.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end + 1 - start);
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // A failure is not reported; the caller's further sends to a closed connection simply fail as
    // well.
    if (sent <= 0) return;
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<std::string> FixtureRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

FixtureResponse FixtureResponse::text(int status, std::string body, std::string contentType) {
  FixtureResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(contentType));
  return response;
}

FixtureResponse FixtureResponse::redirect(int status, std::string location) {
  FixtureResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

HttpFixtureServer::HttpFixtureServer(std::string host) : host_(std::move(host)) {
  sockaddr_in address = loopback(0);
  if (::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("HttpFixtureServer: not a loopback address: " + host_);
  }
  if (::pipe(wakePipe_) != 0) throw std::runtime_error("HttpFixtureServer: pipe failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error(std::string("HttpFixtureServer: cannot listen: ") + std::strerror(errno));
  }
  // Binding to port 0 made the kernel choose, so the real port has to be read back before url()
  // can be used.
  port_ = boundPort(listenFd_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpFixtureServer::~HttpFixtureServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  char byte = 1;
  // Nobody reads this byte, so the pipe stays readable and the one write wakes every thread that
  // polls it, now or later.
  [[maybe_unused]] ssize_t written = ::write(wakePipe_[1], &byte, 1);
  acceptThread_.join();
  // No thread is added once the accept loop has ended.
  for (std::thread& connection : connections_) connection.join();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

std::string HttpFixtureServer::url(const std::string& target) const {
  return "http://" + host_ + ":" + std::to_string(port_) + target;
}

void HttpFixtureServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A second route for the same method and path replaces the first.
  routes_[{method, path}] = std::move(handler);
}

void HttpFixtureServer::route(const std::string& method, const std::string& path, FixtureResponse response) {
  // The lambda keeps its own response and hands out a copy for each request.
  route(method, path, [response = std::move(response)](const FixtureRequest&) { return response; });
}

std::vector<FixtureRequest> HttpFixtureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t HttpFixtureServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpFixtureServer::waitForRequests(size_t count, double seconds) const {
  std::unique_lock lock(mutex_);
  // Returns at once if enough requests are already logged, and false when the time runs out.
  // Requests are logged before their handler runs, so true does not mean that they have been
  // answered.
  return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= count; });
}

int HttpFixtureServer::unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int port = boundPort(fd);
  ::close(fd);  // bound but never listening: nothing accepts on it now
  return port;
}

void HttpFixtureServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so that stopping wins over a waiting client.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // serve() has many early returns; closing here covers them all. The destructor joins these
    // threads, so a handler that never returns would block it.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Waits while watching the connection. True means the time has passed; false means the client
// left, polling failed or the server is stopping. Negative seconds wait without limit.
bool HttpFixtureServer::hold(int fd, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    int timeoutMs = -1;
    if (seconds >= 0) {
      // Recomputed each round, so that an interrupted poll or incoming bytes do not extend the
      // wait. Less than one millisecond left rounds down to zero and counts as over.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      timeoutMs = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) return false;
    // Incoming bytes are read and thrown away; left in the socket, they would make poll() return
    // at once every time and hide the client's close.
    char scratch[1024];
    if (::recv(fd, scratch, sizeof(scratch), 0) <= 0) return false;  // the client has gone
  }
}

void HttpFixtureServer::serve(int fd) {
  // Reads the head, then the body the head announces.
  std::string data;
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  // Appends what one recv() brings. False means that no more will come, and serve() then gives up
  // without an answer.
  auto readMore = [&]() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return false;
    char buffer[16 * 1024];
    ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
    if (received <= 0) return false;
    data.append(buffer, static_cast<size_t>(received));
    return true;
  };
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeadBytes || !readMore()) return;
  }

  FixtureRequest request;
  size_t lineEnd = data.find("\r\n");
  std::string requestLine = data.substr(0, lineEnd);
  size_t firstSpace = requestLine.find(' ');
  size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  // A malformed request line closes the connection, with nothing logged or answered.
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // Routes match without the query: "/a?x=1" has the path "/a". Without a '?' the search gives
  // npos and the whole target is kept.
  request.path = request.target.substr(0, request.target.find('?'));
  for (size_t start = lineEnd + 2; start < headEnd;) {
    // Always found, since the last header line ends exactly at headEnd.
    size_t end = data.find("\r\n", start);
    std::string line = data.substr(start, end - start);
    if (size_t colon = line.find(':'); colon != std::string::npos) {
      request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    start = end + 2;
  }
  if (auto length = request.header("Content-Length")) {
    try {
      wanted = std::min<size_t>(std::stoul(*length), kMaxBodyBytes);
    } catch (const std::exception&) {
      return;
    }
  }
  size_t bodyStart = headEnd + 4;
  // Part of the body may have arrived with the head. With bodyStart 104, 110 bytes read and 10
  // wanted, 6 are there and 4 are still awaited. The subtraction cannot wrap, as the head's
  // closing blank line is already in `data`.
  while (data.size() - bodyStart < wanted) {
    if (!readMore()) return;
  }
  request.body = data.substr(bodyStart, wanted);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    // Copied so that it can run without the lock: a handler may then call route() or requests(),
    // and a slow one does not hold up other connections.
    if (it != routes_.end()) handler = it->second;
  }
  arrived_.notify_all();
  // Handlers for different connections can run at the same time, so state they share needs its own
  // protection. They must not throw, as an exception leaving this thread would end the process.
  FixtureResponse response = handler ? handler(request) : FixtureResponse::text(404, "not found");

  // The delay comes before the status line, so the client sees nothing at all until it is over.
  if (response.delaySeconds > 0 && !hold(fd, response.delaySeconds)) return;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Fixture\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    head += name + ": " + value + "\r\n";
    // A Content-Length given by the test is kept as it is, even if it differs from the body.
    hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
  }
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!hasLength) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  sendAll(fd, head);
  // The client still gets the length of the body that a GET would bring.
  if (request.method == "HEAD") return;

  std::string_view body = response.body;
  // Cut only after the head was built from the full body, so the client goes on waiting for the
  // rest.
  if (response.stallAfter) body = body.substr(0, std::min(*response.stallAfter, body.size()));
  if (response.chunked) {
    for (size_t offset = 0; offset < body.size(); offset += kChunkBytes) {
      std::string_view chunk = body.substr(offset, kChunkBytes);
      char size[32];
      // Sizes are hexadecimal: 10000 bytes go out as 1000, 1000 and 710, that is 4096, 4096 and
      // 1808.
      std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
      sendAll(fd, size);
      sendAll(fd, chunk);
      sendAll(fd, "\r\n");
    }
    // The zero-size chunk marks the end of the body, so a stalled answer must leave it out.
    if (!response.stallAfter) sendAll(fd, "0\r\n\r\n");
  } else {
    sendAll(fd, body);
  }
  // Returning would close the socket and turn the stall into a cut connection; this keeps it open
  // until the client leaves or the server stops.
  if (response.stallAfter) hold(fd, -1);
}

}  // namespace testsupport
