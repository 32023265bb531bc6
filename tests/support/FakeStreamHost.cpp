/*
 * Serves a computed byte pattern, or the bytes of one file, over plain HTTP on a loopback port.
 * One thread accepts connections and starts a thread for each, which reads one request, records
 * it, answers and closes. The pattern comes from a table that the sender and the static checks
 * share, so received bytes are compared with the source they were sent from. The mutex guards the
 * drop limit, the request log, the open descriptors and the thread list, while the other switches
 * are atomics. Tear-down stops accepting first and only then ends the connections.
 */
#include "tests/support/FakeStreamHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

// The stream repeats with a prime period, so that no power-of-two offset error hides in it.
constexpr uint64_t kPeriod = 65521;
// Also the length of the table's tail: a slice that starts below kPeriod and is no longer than
// this stays inside the table.
constexpr size_t kSendPiece = 256 * 1024;
constexpr int kReadTimeoutMs = 5000;

const std::vector<uint8_t>& patternTable() {
  // One period followed by one send piece, so that any piece is one contiguous slice.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> bytes(kPeriod + kSendPiece);
    for (size_t i = 0; i < bytes.size(); ++i) {
      uint64_t k = i % kPeriod;
      // Index 0 gives 0, index 1 gives 239, and index 65521 gives 0 again because k wraps.
      bytes[i] = static_cast<uint8_t>((k * 2654435761u) >> 11);
    }
    return bytes;
  }();
  return table;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool sendAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// "bytes=a-b" or "bytes=a-" within the stream; anything else is served whole.
std::optional<std::pair<uint64_t, uint64_t>> singleRange(const std::string& header, uint64_t size) {
  if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return std::nullopt;
  auto dash = header.find('-', 6);
  // A suffix range such as "bytes=-500" has its dash at index 6 and is refused here.
  if (dash == std::string::npos || dash == 6) return std::nullopt;
  try {
    uint64_t first = std::stoull(header.substr(6, dash - 6));
    uint64_t last = dash + 1 < header.size() ? std::stoull(header.substr(dash + 1)) : size - 1;
    if (first > last || first >= size) return std::nullopt;
    // An end beyond the stream is cut: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    return std::make_pair(first, std::min(last, size - 1));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

FakeStreamHost::FakeStreamHost(uint64_t size) : FakeStreamHost(size, std::nullopt) {}

FakeStreamHost::FakeStreamHost(const std::filesystem::path& file)
    : FakeStreamHost(0, [&] {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
      }()) {}

// content_ is declared before size_, so it is already set when size_ reads it. With content, the
// size argument is ignored.
FakeStreamHost::FakeStreamHost(uint64_t size, std::optional<std::string> content)
    : content_(std::move(content)), size_(content_ ? content_->size() : size) {
  if (!content_) patternTable();
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays zero, so the kernel picks a free one, which getsockname() reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listenFd_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeStreamHost::~FakeStreamHost() {
  // Set before the shutdown that wakes accept4(), so that the accept loop sees the flag and
  // returns instead of trying again.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The accept thread has ended, so no descriptor or thread can be added any more. Shutting the
    // sockets down wakes threads blocked in poll(), recv() or send().
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Joined without the lock, since serve() needs mutex_ to take its descriptor off the list.
  for (auto& thread : threads) thread.join();
}

std::string FakeStreamHost::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void FakeStreamHost::setDropAfter(std::optional<uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  dropAfter_ = bytes;
}

std::vector<FakeStreamHost::Request> FakeStreamHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeStreamHost::openConnections() const {
  std::lock_guard lock(mutex_);
  return openFds_.size();
}

uint8_t FakeStreamHost::byteAt(uint64_t position) {
  return patternTable()[position % kPeriod];
}

std::optional<size_t> FakeStreamHost::firstMismatch(std::string_view piece, uint64_t position) {
  const auto& table = patternTable();
  size_t done = 0;
  while (done < piece.size()) {
    // Each piece is compared with one table slice: position 65530 starts at table index 9. Only a
    // slice that differs is searched byte by byte, and the result counts from the start of
    // `piece`, not of the stream.
    uint64_t at = (position + done) % kPeriod;
    size_t count = std::min<size_t>(piece.size() - done, kSendPiece);
    if (std::memcmp(piece.data() + done, table.data() + at, count) != 0) {
      for (size_t i = 0; i < count; ++i) {
        if (static_cast<uint8_t>(piece[done + i]) != table[at + i]) return done + i;
      }
    }
    done += count;
  }
  return std::nullopt;
}

void FakeStreamHost::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before its thread starts, so that serve() finds the entry when it removes it.
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeStreamHost::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd entry{fd, POLLIN, 0};
    // The timeout applies to each wait, not to the whole head. After a timeout or a close,
    // whatever has arrived is still parsed, recorded and answered.
    if (::poll(&entry, 1, kReadTimeoutMs) != 1) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  size_t lineEnd = head.find("\r\n");
  if (lineEnd != std::string::npos) {
    std::string line = head.substr(0, lineEnd);
    auto firstSpace = line.find(' ');
    auto secondSpace = line.find(' ', firstSpace + 1);
    if (firstSpace != std::string::npos && secondSpace != std::string::npos) {
      request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    }
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      // An empty line ends the head; a line without its end was cut off and is ignored.
      if (next == std::string::npos || next == at) break;
      std::string field = head.substr(at, next - at);
      at = next + 2;
      auto colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      auto name = lower(field.substr(0, colon));
      if (name == "range") request.range = value;
      if (name == "cookie") request.cookie = value;
    }
  }
  std::optional<uint64_t> dropAfter;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any answer goes out, so a client that has its answer also finds its request
    // in requests(). The drop limit is copied here, and a later setDropAfter() affects only later
    // requests.
    requests_.push_back(request);
    dropAfter = dropAfter_;
  }

  if (int status = errorStatus_; status != 0) {
    std::string body = "<html><body>Error " + std::to_string(status) + "</body></html>";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Error\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    sendAll(fd, answer.data(), answer.size());
  } else {
    uint64_t first = 0;
    uint64_t last = size_ - 1;
    std::string answer;
    auto range = request.range && honoursRanges_ ? singleRange(*request.range, size_) : std::nullopt;
    if (range) {
      std::tie(first, last) = *range;
      answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + std::to_string(size_) + "\r\n";
    } else {
      answer = "HTTP/1.1 200 OK\r\n";
    }
    // For an empty stream `last` has wrapped round to the largest value, so the length must not be
    // computed from it. Otherwise both ends count: 100 to 199 is 100 bytes.
    uint64_t length = size_ == 0 ? 0 : last - first + 1;
    answer += "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, answer.data(), answer.size())) {
      const auto& table = patternTable();
      // The head has already announced the full length. With a limit of 10 on a body of 100, the
      // client gets 10 bytes and then the end of the connection.
      uint64_t limit = dropAfter ? std::min(*dropAfter, length) : length;
      uint64_t sent = 0;
      while (sent < limit && !stopping_) {
        uint64_t position = first + sent;
        size_t count = static_cast<size_t>(std::min<uint64_t>(limit - sent, kSendPiece));
        const void* bytes = content_ ? static_cast<const void*>(content_->data() + position)
                                     : static_cast<const void*>(table.data() + position % kPeriod);
        if (!sendAll(fd, bytes, count)) break;
        sent += count;
        bytesSent_ += count;
      }
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Must come before the close: the kernel may reuse the number, and the destructor would then
    // shut down an unrelated socket.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read what was sent before the socket goes away.
  for (int i = 0; i < 50 && !stopping_; ++i) {
    pollfd entry{fd, POLLIN, 0};
    // Fifty rounds of at most 100 ms bound the wait to about five seconds. The destructor can no
    // longer reach this socket, but stopping_ is checked before each round.
    if (::poll(&entry, 1, 100) != 1) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace testsupport
