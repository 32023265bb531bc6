#include "platform/cast/CastIo.h"

#include <asio.hpp>

#include <exception>
#include <thread>

namespace cast::detail {

asio::io_context& ioContext() {
  static asio::io_context* context = [] {
    auto* io = new asio::io_context(1);
    std::thread([io] {
      auto guard = asio::make_work_guard(*io);
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception&) {
          // A throwing handler must not end the layer's only I/O thread.
        }
      }
    }).detach();
    return io;
  }();
  return *context;
}

}  // namespace cast::detail
