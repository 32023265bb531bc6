#include "platform/cast/CastIo.h"

#include "platform/net/IoContext.h"

#include <asio.hpp>

#include <exception>

namespace cast::detail {

asio::io_context& ioContext() {
  static asio::io_context* context = [] {
    auto* io = new asio::io_context(1);
    net::detail::startIoThread(*io, [io] {
      auto guard = asio::make_work_guard(*io);
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception&) {
          // A throwing handler must not end the layer's only I/O thread.
        }
      }
    });
    return io;
  }();
  return *context;
}

}  // namespace cast::detail
