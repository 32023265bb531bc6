#include "app/localmedia/httpserver/HTTPDataResponse.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "app/model/HTTPLog.h"

namespace {

// Source pieces are read into recycled buffers. A fresh buffer of a piece's size is a new
// zero-filled mapping from the allocator every time, and filling and faulting it in cost more
// than the read itself. A buffer returns to the pool when the socket is done with its write, on
// whichever I/O thread that is; the pool keeps a bounded number, so memory stays flat.
class PieceBuffers {
 public:
  static constexpr size_t kBufferSize = 128 * 1024;  // the largest piece the connection asks for
  static constexpr size_t kMaxIdleBuffers = 64;

  // Never destroyed: buffers may come back from I/O threads while the process exits.
  static PieceBuffers& shared() {
    static auto* buffers = new PieceBuffers;
    return *buffers;
  }

  // Uninitialised storage of at least `size` bytes, owned by the returned pointer.
  std::shared_ptr<uint8_t[]> take(size_t size) {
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

 private:
  void give(std::unique_ptr<uint8_t[]> buffer) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleBuffers) idle_.push_back(std::move(buffer));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> idle_;
};

}  // namespace

HTTPDataResponse::HTTPDataResponse(std::shared_ptr<const std::vector<uint8_t>> data)
    : data_(data ? std::move(data) : std::make_shared<const std::vector<uint8_t>>()) {}

HTTPDataResponse::HTTPDataResponse(foundation::ByteSourcePtr source) : source_(std::move(source)) {
  if (!source_) data_ = std::make_shared<const std::vector<uint8_t>>();
}

uint64_t HTTPDataResponse::contentLength() const { return data_ ? data_->size() : source_->size(); }

net::WriteData HTTPDataResponse::readDataOfLength(size_t length) {
  uint64_t total = contentLength();
  if (offset_ >= total) return {};
  size_t count = static_cast<size_t>(std::min<uint64_t>(length, total - offset_));
  if (data_) {
    net::WriteData view{data_, data_->data() + offset_, count};
    offset_ += count;
    return view;
  }
  auto piece = PieceBuffers::shared().take(count);
  int64_t read = source_->read(offset_, std::span<uint8_t>(piece.get(), count));
  if (read <= 0) {
    HTTPLog::log(HTTPLog::Level::error, HTTPLog::Level::warning,
                 [&] { return "HTTPDataResponse: read failed at offset " + std::to_string(offset_); });
    return {};
  }
  offset_ += static_cast<uint64_t>(read);
  const uint8_t* bytes = piece.get();
  return net::WriteData{std::move(piece), bytes, static_cast<size_t>(read)};
}

net::WriteData HTTPDataResponse::readBodyOfLength(size_t length) {
  const int fd = source_ ? source_->fileDescriptor() : -1;
  if (fd < 0) return readDataOfLength(length);
  const uint64_t total = source_->size();
  if (offset_ >= total) return {};
  const auto count = static_cast<size_t>(std::min<uint64_t>(length, total - offset_));
  net::WriteData range = net::WriteData::fileRange(source_, fd, offset_, count);
  offset_ += count;
  return range;
}
