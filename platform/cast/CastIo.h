#pragma once

namespace asio {
class io_context;
}

namespace cast::detail {

// The cast layer's asio context, run by one I/O thread started on first use. One thread means the
// handlers of this layer never run concurrently with each other, so connection state needs no
// strand; anything shared with the main queue still crosses by posting. The thread is the net
// layer's kind: the program's quit stops it with the others. The context is never destroyed
// (connections may close during static destruction).
asio::io_context& ioContext();

}  // namespace cast::detail
