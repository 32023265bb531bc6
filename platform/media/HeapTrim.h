#pragma once

namespace media {

// Gives the memory the allocator holds free back to the system. glibc keeps what a player's or an
// export's threads freed in their own arenas (and, past its adaptive threshold, large picture
// buffers in the heap) for reuse, so a finished video would otherwise stay in the process's resident
// set for good. Called once a player or an export has let go of everything; a few milliseconds.
// Any thread; nothing without glibc.
void trimHeap();

}  // namespace media
