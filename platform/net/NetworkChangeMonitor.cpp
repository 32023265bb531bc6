#include "platform/net/NetworkChangeMonitor.h"

#include "platform/dispatch/WorkerThread.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

namespace net {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool isChange(uint16_t type) {
  switch (type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return true;
    default:
      return false;
  }
}

// Reads what is queued without waiting; true when it held a change or some was lost. Bounded:
// a flood is left for the next round, after the handler had its call.
bool drain(int fd) {
  constexpr int kMaxReadsPerRound = 64;
  std::array<char, 16 * 1024> buffer;
  bool changed = false;
  for (int i = 0; i < kMaxReadsPerRound; ++i) {
    ssize_t size = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0) {
      if (errno == ENOBUFS) {
        changed = true;  // messages were dropped: whatever they said, look again
        continue;
      }
      break;  // EAGAIN: nothing more for now
    }
    if (size == 0) break;
    const auto received = static_cast<size_t>(size);
    size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= received) {
      nlmsghdr header;
      std::memcpy(&header, buffer.data() + offset, sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > received - offset) break;
      if (isChange(header.nlmsg_type)) changed = true;
      offset += NLMSG_ALIGN(header.nlmsg_len);
    }
  }
  return changed;
}

}  // namespace

// Shared by the monitor, its thread's body and the quit's stop: the quit may stop the thread of a
// monitor that is never destroyed, and a monitor's stop may come after the quit's.
struct NetworkChangeMonitor::Worker {
  Descriptor socket;
  Descriptor wake;
  std::mutex mutex;
  std::condition_variable endedSignal;
  bool ended = false;  // guarded by mutex

  Worker(int socketFd, int wakeFd) : socket(socketFd), wake(wakeFd) {}

  void run(const Handler& onChange) {
    std::array<pollfd, 2> watched{pollfd{socket.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
    while (true) {
      if (::poll(watched.data(), watched.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0 || (watched[0].revents & POLLNVAL)) return;
      if (watched[0].revents & POLLERR) {
        // An overrun shows as an error on the socket; reading clears it.
        if (drain(socket.get())) onChange();
        continue;
      }
      if ((watched[0].revents & POLLIN) && drain(socket.get())) onChange();
    }
  }

  // Any thread; the loop ends at its next wake-up. Never blocks.
  void wakeUp() {
    uint64_t one = 1;
    ssize_t written = ::write(wake.get(), &one, sizeof one);
    (void)written;
  }

  void markEnded() {
    std::lock_guard lock(mutex);
    ended = true;
    endedSignal.notify_all();
  }

  void waitEnded() {
    std::unique_lock lock(mutex);
    endedSignal.wait(lock, [this] { return ended; });
  }
};

NetworkChangeMonitor::NetworkChangeMonitor() = default;

NetworkChangeMonitor::~NetworkChangeMonitor() {
  stop();
}

SocketStatus NetworkChangeMonitor::start(Handler onChange) {
  if (worker_) return SocketStatus::failure(std::errc::invalid_argument, "the network monitor is running already");
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return SocketStatus::lastSystemError("netlink socket");
  Descriptor owner(fd);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return SocketStatus::lastSystemError("netlink bind");
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return SocketStatus::lastSystemError("eventfd");
  Descriptor wakeOwner(wake);

  auto worker = std::make_shared<Worker>(owner.release(), wakeOwner.release());
  // A thread the quit knows: it is stopped with the others, before the static objects go.
  const bool started = dispatch::startWorkerThread(
      "network monitor",
      [worker, handler = std::move(onChange)] {
        worker->run(handler);
        worker->markEnded();
      },
      [worker] { worker->wakeUp(); });
  if (!started)
    return SocketStatus::failure(std::errc::resource_unavailable_try_again,
                                 "no network monitor thread: the program quits, or no thread could be made");
  worker_ = std::move(worker);
  return {};
}

void NetworkChangeMonitor::stop() {
  if (!worker_) return;
  worker_->wakeUp();
  worker_->waitEnded();
  worker_.reset();
}

bool NetworkChangeMonitor::isRunning() const {
  return worker_ != nullptr;
}

}  // namespace net
