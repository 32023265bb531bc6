#pragma once

namespace asio {
class io_context;
}

namespace net::detail {

// The net layer's shared asio context, run by a small fixed pool of I/O threads started on first
// use. It is never stopped: sockets may be closed during static destruction, and a context that
// outlives them all makes that safe. Handlers may run on any of its threads at once, so every
// object used from more than one handler needs a strand or a lock of its own.
asio::io_context& ioContext();

}  // namespace net::detail
