#pragma once

#include <functional>

namespace asio {
class io_context;
}

namespace net {

// Ends the net layer's I/O for good: stops its contexts and joins their threads. For the end of the
// program, once everything that uses sockets has stopped, so that no I/O thread still runs while
// static objects are destroyed. Handlers still queued never run; sockets closed afterwards close
// without them; sockets made afterwards never complete anything. Main thread; idempotent.
void stopIoThreads();

}  // namespace net

namespace net::detail {

// The net layer's shared asio context, run by a small fixed pool of I/O threads started on first
// use. It is stopped only by stopIoThreads and never destroyed: sockets may be closed during static
// destruction, and a context that outlives them all makes that safe. Handlers may run on any of its
// threads at once, so every object used from more than one handler needs a strand or a lock of its
// own.
asio::io_context& ioContext();

// Runs `body` on a new I/O thread that serves `io` (it must return once `io` is stopped), and
// registers both with stopIoThreads. After stopIoThreads no thread starts: `io` is stopped at once.
void startIoThread(asio::io_context& io, std::function<void()> body);

}  // namespace net::detail
