#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Recycled buffers for body pieces that pass through memory. A fresh buffer of a piece's size is a
// new zero-filled mapping from the allocator every time, and filling and faulting it in cost more
// than the copy into it. A buffer returns to the pool when its last owner (usually the socket, done
// with its write) lets go, on whichever thread that is; the pool keeps a bounded number, so memory
// stays flat. Thread-safe.
class PieceBuffers {
 public:
  static constexpr size_t kBufferSize = 512 * 1024;  // the largest memory piece the connection asks for
  static constexpr size_t kMaxIdleBuffers = 16;

  // Never destroyed: buffers may come back from I/O threads while the process exits.
  static PieceBuffers& shared();

  // Uninitialised storage of at least `size` bytes (kBufferSize for smaller requests).
  std::shared_ptr<uint8_t[]> take(size_t size);

 private:
  void give(std::unique_ptr<uint8_t[]> buffer);

  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> idle_;
};
