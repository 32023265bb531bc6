#include "platform/net/IoContext.h"

#include <asio.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace net::detail {

namespace {

// Handlers do little (copy, hop to the owner's queue): listeners, UDP sockets and timers. Accepted
// TCP connections, which carry the media responses, run on contexts of their own (TcpSocket.cpp).
constexpr unsigned kMaxIoThreads = 4;

unsigned ioThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxIoThreads); }

}  // namespace

asio::io_context& ioContext() {
  static asio::io_context* context = [] {
    const unsigned threads = ioThreadCount();
    auto* io = new asio::io_context(static_cast<int>(threads));
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([io] {
        auto guard = asio::make_work_guard(*io);
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception&) {
            // A handler must not take the thread down; the others keep running.
          }
        }
      }).detach();
    }
    return io;
  }();
  return *context;
}

}  // namespace net::detail
