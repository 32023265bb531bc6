#include "platform/net/IoContext.h"

#include <asio.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace net::detail {

namespace {

// Handlers do little (copy, hop to the owner's queue); the bytes of a media response are moved by
// the kernel inside the send calls these threads make. A few threads let several clients' sends
// proceed on several cores. Beyond four the limit is elsewhere: every HTTP connection's response
// data is produced on the one "HTTPConnection" queue.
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
