#include "platform/net/IoContext.h"

#include "platform/dispatch/ExitGate.h"

#include <asio.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace net {

namespace {

// Handlers do little (copy, hop to the owner's queue): listeners, UDP sockets and timers. Accepted
// TCP connections, which carry the media responses, run on contexts of their own (TcpSocket.cpp).
constexpr unsigned kMaxIoThreads = 4;

unsigned ioThreadCount() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxIoThreads);
}

// Every context with I/O threads and those threads, for stopIoThreads. Never destroyed: sockets
// may still be made and closed during static destruction.
struct IoThreads {
  std::mutex mutex;  // guards the fields below
  std::vector<asio::io_context*> contexts;
  std::vector<std::thread> threads;
  bool stopped = false;
};

IoThreads& ioThreads() {
  static auto* threads = new IoThreads;
  return *threads;
}

}  // namespace

void stopIoThreads() {
  auto& all = ioThreads();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(all.mutex);
    all.stopped = true;
    for (auto* io : all.contexts) io->stop();
    threads.swap(all.threads);
  }
  // Joined outside the lock: a handler still running may make the first accepted connection,
  // whose contexts register here.
  for (auto& thread : threads) thread.join();
}

namespace detail {

void startIoThread(asio::io_context& io, std::function<void()> body) {
  auto& all = ioThreads();
  std::lock_guard lock(all.mutex);
  if (std::find(all.contexts.begin(), all.contexts.end(), &io) == all.contexts.end()) all.contexts.push_back(&io);
  if (all.stopped) {
    io.stop();
    return;
  }
  dispatch::closeAtExit();  // these threads, too, run beside exit (ExitGate.h)
  all.threads.emplace_back(std::move(body));
}

asio::io_context& ioContext() {
  static asio::io_context* context = [] {
    const unsigned threads = ioThreadCount();
    auto* io = new asio::io_context(static_cast<int>(threads));
    for (unsigned i = 0; i < threads; ++i) {
      startIoThread(*io, [io] {
        auto guard = asio::make_work_guard(*io);
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception&) {
            // A handler must not take the thread down; the others keep running.
          }
        }
      });
    }
    return io;
  }();
  return *context;
}

}  // namespace detail

}  // namespace net
