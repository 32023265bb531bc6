#pragma once

namespace media {

// Sets the allocator up, once for the process, to give memory back rather than keep it for reuse:
// blocks of kMappedBlockBytes and more (pictures, packets, codec tables) are mapped for themselves
// and unmapped when freed, a heap whose free top passes that size shrinks, and all threads share at
// most kArenas arenas. glibc's defaults raise the first two thresholds (up to 32 MiB) once a program
// frees a big block, and give busy threads arenas of their own: a video's decoder threads then
// leave tens of megabytes in arenas that no trim reaches. Called by the players and the exports
// before they start; any thread.
void limitHeldMemory();
inline constexpr int kMappedBlockBytes = 256 * 1024;
inline constexpr int kArenas = 2;

// Gives the memory the allocator holds free back to the system. Called once a player or an export
// has let go of everything; a few milliseconds. Any thread; nothing without glibc.
void trimHeap();

}  // namespace media
