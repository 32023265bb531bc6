#include "platform/net/IoContext.h"

#include "platform/dispatch/Shutdown.h"

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <map>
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
  std::mutex mutex;               // guards the fields below
  std::condition_variable ended;  // an I/O thread returned from its body
  std::vector<asio::io_context*> contexts;
  std::vector<std::thread> threads;
  size_t running = 0;  // threads that have not yet returned from their bodies
  // The other network threads that run, by id, with what asks each to end and what joins it.
  std::map<uint64_t, std::pair<std::function<void()>, std::function<void()>>> others;
  uint64_t nextOther = 1;
  bool stopped = false;
};

IoThreads& ioThreads() {
  static auto* threads = new IoThreads;
  return *threads;
}

// The quit's network hook: ends the net layer's I/O for good. A thread still in a handler at the
// deadline is left to end by itself.
bool stopIoThreads(dispatch::Deadline deadline) {
  auto& all = ioThreads();
  std::unique_lock lock(all.mutex);
  all.stopped = true;
  for (auto* io : all.contexts) io->stop();
  std::vector<std::pair<std::function<void()>, std::function<void()>>> others;
  for (const auto& [id, other] : all.others) others.push_back(other);
  // Asked outside the lock: a stop takes its thread's own lock, under which that thread registers.
  lock.unlock();
  for (const auto& other : others) other.first();
  lock.lock();
  // The wait lets the lock go: a handler still running may make the first accepted connection,
  // whose contexts register here (and are stopped at once).
  const bool ended = all.ended.wait_until(lock, deadline, [&] { return all.running == 0 && all.others.empty(); });
  std::vector<std::thread> threads;
  threads.swap(all.threads);
  lock.unlock();
  for (auto& thread : threads) {
    if (ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  // Every one has returned: the joins are immediate.
  if (ended) {
    for (const auto& other : others) other.second();
  }
  return ended;
}

// How long the exit waits for the I/O threads to leave their handlers.
constexpr auto kExitStopLimit = std::chrono::seconds(2);

void stopIoThreadsAtExit() {
  stopIoThreads(std::chrono::steady_clock::now() + kExitStopLimit);
}

// Once, before the first network thread starts. Outside the layer's lock: once the quit has
// reached the network, the hook runs at once.
void joinTheQuit() {
  static const bool hooked = [] {
    dispatch::addShutdownHook(dispatch::ShutdownStage::network, "network threads", stopIoThreads);
    // asio keeps its error categories in function statics, destroyed at exit as any static is; a
    // handler still running then (a peer closing a connection while a test program exits) would
    // compare its error with a destroyed category. Made now, they are destroyed only after the exit
    // handler registered next has ended the I/O threads. A program that quit has ended them already.
    (void)asio::system_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    std::atexit(stopIoThreadsAtExit);
    return true;
  }();
  (void)hooked;
}

}  // namespace

namespace detail {

void startIoThread(asio::io_context& io, std::function<void()> body) {
  joinTheQuit();
  auto& all = ioThreads();
  std::lock_guard lock(all.mutex);
  if (std::find(all.contexts.begin(), all.contexts.end(), &io) == all.contexts.end()) all.contexts.push_back(&io);
  if (all.stopped) {
    io.stop();
    return;
  }
  ++all.running;
  all.threads.emplace_back([&all, body = std::move(body)] {
    body();
    std::lock_guard lock(all.mutex);
    --all.running;
    all.ended.notify_all();
  });
}

std::optional<uint64_t> beginNetworkThread(std::function<void()> stop, std::function<void()> join) {
  joinTheQuit();
  auto& all = ioThreads();
  std::lock_guard lock(all.mutex);
  if (all.stopped) return std::nullopt;
  const uint64_t id = all.nextOther++;
  all.others.emplace(id, std::make_pair(std::move(stop), std::move(join)));
  return id;
}

void endNetworkThread(uint64_t id) {
  auto& all = ioThreads();
  std::pair<std::function<void()>, std::function<void()>> other;  // its captures go outside the lock
  std::lock_guard lock(all.mutex);
  auto found = all.others.find(id);
  if (found == all.others.end()) return;
  other = std::move(found->second);
  all.others.erase(found);
  all.ended.notify_all();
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
