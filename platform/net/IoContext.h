#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace asio {
class io_context;
}

// The net layer's I/O ends with the program's quit (dispatch::shutdown, its network stage): every
// context with an I/O thread stops and the threads are joined, so that none still runs while static
// objects are destroyed. Handlers still queued never run; sockets closed afterwards close without
// them; sockets made afterwards never complete anything.

namespace net::detail {

// The net layer's shared asio context, run by a small fixed pool of I/O threads started on first
// use. It is stopped only by the quit and never destroyed: sockets may be closed during static
// destruction, and a context that outlives them all makes that safe. Handlers may run on any of its
// threads at once, so every object used from more than one handler needs a strand or a lock of its
// own.
asio::io_context& ioContext();

// Runs `body` on a new I/O thread that serves `io` (it must return once `io` is stopped), and
// registers both with the quit. Once the quit has stopped the I/O no thread starts: `io` is stopped
// at once. Every layer's network threads start here (the cast layer's too), so one stop ends them
// all. Any thread.
void startIoThread(asio::io_context& io, std::function<void()> body);

// A network thread of another kind, which runs no asio context (an HTTP client's transfer loop):
// the quit calls `stop`, which asks the thread to end without waiting for it (any thread), waits
// for it with the I/O threads, and once it has ended calls `join`, which joins it. Absent once the
// quit has stopped the network: the thread must not start then. The thread calls endNetworkThread
// with the id as it returns.
std::optional<uint64_t> beginNetworkThread(std::function<void()> stop, std::function<void()> join);
void endNetworkThread(uint64_t id);

}  // namespace net::detail
