#pragma once

namespace asio {
class io_context;
}

namespace cast::detail {

// The cast layer's asio context, run by one I/O thread started on first use and never stopped
// (connections may close during static destruction). One thread means the handlers of this layer
// never run concurrently with each other, so connection state needs no strand; anything shared
// with the main queue still crosses by posting.
asio::io_context& ioContext();

}  // namespace cast::detail
