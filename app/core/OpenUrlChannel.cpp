/*
 * Passes a URL from one process to another over a Unix stream socket. The sender connects, writes
 * the URL, closes its writing side and waits for one byte; the listener reads to the end of the
 * stream, answers and calls the handler on its own thread. Connections are served one at a time.
 */
#include "app/core/OpenUrlChannel.h"

#include "platform/foundation/AppFolders.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>

namespace {

// Owns one descriptor and closes it unless released; a negative value means there is none.
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating zero must fit too, so a path exactly as long as the array is refused.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool connectTo(const Socket& socket, const sockaddr_un& address) {
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

std::filesystem::path OpenUrlChannel::defaultPath() { return foundation::AppFolders::config() / "open-url.sock"; }

// True means the listener had the whole URL, not that its handler has finished. An empty URL gets
// no answer and so yields false.
bool OpenUrlChannel::send(const std::filesystem::path& path, const std::string& url) {
  const auto address = addressOf(path);
  if (!address || url.size() > kMaxUrlLength) return false;
  Socket socket;
  if (socket.get() < 0 || !connectTo(socket, *address)) return false;
  size_t sent = 0;
  while (sent < url.size()) {
    // A send may take only part of the data, hence the loop; the flag turns a closed peer into an
    // error instead of a fatal signal.
    const ssize_t n = ::send(socket.get(), url.data() + sent, url.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(socket.get(), SHUT_WR);
  // The listener answers with one byte once it has the whole URL.
  char answer = 0;
  return ::recv(socket.get(), &answer, 1, 0) == 1;
}

OpenUrlChannel::OpenUrlChannel(std::filesystem::path path, std::function<void(std::string url)> handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
  const auto address = addressOf(path_);
  if (!address) return;
  {
    Socket probe;
    // A successful connection leaves the path to its current owner, and this object starts no
    // thread.
    if (probe.get() >= 0 && connectTo(probe, *address)) return;  // another instance listens
  }
  std::error_code ignored;
  // A socket file left by an earlier run would make bind fail.
  std::filesystem::remove(path_, ignored);
  Socket socket;
  if (socket.get() < 0) return;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return;
  ::chmod(path_.c_str(), S_IRUSR | S_IWUSR);
  if (::listen(socket.get(), 4) != 0) return;
  // Stored before the thread starts, because serve reads it at once.
  listener_ = socket.release();
  thread_ = std::thread([this] { serve(); });
}

OpenUrlChannel::~OpenUrlChannel() {
  if (listener_ < 0) return;
  // Set before the shutdown, so the woken thread sees it and leaves; the descriptor is closed only
  // after the join, when nothing uses it.
  stopping_ = true;
  // Makes the blocked accept return.
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void OpenUrlChannel::serve() {
  while (!stopping_) {
    Socket connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (stopping_) return;
      continue;
    }
    // A local peer that stalls must not hold the channel.
    const timeval timeout{2, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string url;
    char buffer[1024];
    bool complete = false;
    // The text can pass the limit by at most one buffer, 1024 bytes, before reading stops and the
    // URL is dropped.
    while (url.size() <= kMaxUrlLength) {
      const ssize_t n = ::recv(connection.get(), buffer, sizeof(buffer), 0);
      // Only an orderly end of stream completes a URL; a timeout or error leaves it incomplete and
      // unanswered.
      if (n == 0) complete = true;
      if (n <= 0) break;
      url.append(buffer, static_cast<size_t>(n));
    }
    if (!complete || url.empty() || url.size() > kMaxUrlLength) continue;
    const char answer = 1;
    ::send(connection.get(), &answer, 1, MSG_NOSIGNAL);
    handler_(std::move(url));
  }
}
