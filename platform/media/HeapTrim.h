#pragma once

namespace media {

// Sets the allocator up for the whole process to give memory back rather than keep it for reuse:
// blocks of kMappedBlockBytes and more (pictures, packets, codec tables) are mapped for themselves
// and unmapped when freed, a heap whose free top passes that size shrinks, and all threads share at
// most kArenas arenas, the main one included. glibc's defaults raise the first two thresholds (up
// to 32 MiB) once a program frees a big block, and give each new thread an arena of its own up to
// eight per core: a video's decoder threads then leave tens of megabytes in arenas that no trim
// reaches.
// glibc fixes the arena limit for good when a thread asks for a ninth arena (or for any new one
// once a limit is set), and never closes an arena it made: set after the threads made theirs, the
// limit leaves them all. A program therefore calls this first in its main, before it starts any
// thread (Qt's, the network's, a signal waiter); no library calls it, so that a test's process
// keeps the defaults unless it asks. Nothing without glibc.
void limitHeldMemory();
inline constexpr int kMappedBlockBytes = 256 * 1024;
inline constexpr int kArenas = 2;

// Gives the memory the allocator holds free back to the system. Called once a player or an export
// has let go of everything; a few milliseconds. Any thread; nothing without glibc.
void trimHeap();

}  // namespace media
