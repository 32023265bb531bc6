#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/localmedia/httpserver/HTTPResponse.h"
#include "platform/foundation/ByteSource.h"

// A body of known bytes: a shared buffer, handed out as views without copying, or any byte
// source, read piece by piece with positioned reads (a file is never held in memory whole); for
// the socket, a file source gives ranges of its open file instead of reading them.
// Called on the connection queue like every response.
class HTTPDataResponse : public HTTPResponse {
 public:
  explicit HTTPDataResponse(std::shared_ptr<const std::vector<uint8_t>> data);
  explicit HTTPDataResponse(foundation::ByteSourcePtr source);

  uint64_t contentLength() const override;
  uint64_t offset() const override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  // A failed read of the source gives nothing; the client's time-out then ends the answer.
  net::WriteData readDataOfLength(size_t length) override;
  // A source with an open file gives ranges of it (the source is their owner), never read here.
  net::WriteData readBodyOfLength(size_t length) override;
  bool bodyIsFileRanges() const override { return source_ && source_->fileDescriptor() >= 0; }
  bool isDone() const override { return offset_ == contentLength(); }

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  foundation::ByteSourcePtr source_;
  uint64_t offset_ = 0;
};
