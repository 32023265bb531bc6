/*
 * Serves a body from one of two stores: data_ when it is set, otherwise source_. The constructors
 * leave at least one of them non-null, which contentLength relies on. Both read methods share
 * offset_, clamp the request to what is left and advance by what they hand out, so successive
 * calls walk through the body.
 */
#include "app/localmedia/httpserver/HTTPDataResponse.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "app/localmedia/httpserver/PieceBuffers.h"
#include "app/services/HTTPLog.h"


HTTPDataResponse::HTTPDataResponse(std::shared_ptr<const std::vector<uint8_t>> data)
    : data_(data ? std::move(data) : std::make_shared<const std::vector<uint8_t>>()) {}

HTTPDataResponse::HTTPDataResponse(foundation::ByteSourcePtr source) : source_(std::move(source)) {
  if (!source_) data_ = std::make_shared<const std::vector<uint8_t>>();
}

uint64_t HTTPDataResponse::contentLength() const { return data_ ? data_->size() : source_->size(); }

net::WriteData HTTPDataResponse::readDataOfLength(size_t length) {
  uint64_t total = contentLength();
  if (offset_ >= total) return {};
  // With 10 bytes in all, offset 8 and length 4, this gives 2; the check above keeps the
  // subtraction from wrapping.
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
  // A short read advances only by the bytes received, so the next call continues there.
  offset_ += static_cast<uint64_t>(read);
  // The address is taken before piece is moved from.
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
