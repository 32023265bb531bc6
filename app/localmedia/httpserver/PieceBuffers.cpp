/*
 * Lends byte buffers as shared pointers whose deleter hands the storage back to a bounded idle
 * list, where a later take can reuse it.
 */
#include "app/localmedia/httpserver/PieceBuffers.h"

PieceBuffers& PieceBuffers::shared() {
  static auto* buffers = new PieceBuffers;
  return *buffers;
}

std::shared_ptr<uint8_t[]> PieceBuffers::take(size_t size) {
  // Larger requests bypass the pool: 600 KiB gets its own array, freed normally, so idle buffers
  // all hold exactly kBufferSize bytes.
  if (size > kBufferSize) return std::shared_ptr<uint8_t[]>(std::make_unique_for_overwrite<uint8_t[]>(size));
  std::unique_ptr<uint8_t[]> buffer;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  return std::shared_ptr<uint8_t[]>(buffer.release(),
                                    [this](uint8_t* returned) { give(std::unique_ptr<uint8_t[]>(returned)); });
}

void PieceBuffers::give(std::unique_ptr<uint8_t[]> buffer) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleBuffers) idle_.push_back(std::move(buffer));
}
