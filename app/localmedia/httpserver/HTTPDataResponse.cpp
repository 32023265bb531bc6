#include "app/localmedia/httpserver/HTTPDataResponse.h"

#include <algorithm>

#include "app/model/HTTPLog.h"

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
  auto piece = std::make_shared<std::vector<uint8_t>>(count);
  int64_t read = source_->read(offset_, *piece);
  if (read <= 0) {
    HTTPLog::log(HTTPLog::Level::error, HTTPLog::Level::warning,
                 [&] { return "HTTPDataResponse: read failed at offset " + std::to_string(offset_); });
    return {};
  }
  offset_ += static_cast<uint64_t>(read);
  return net::WriteData{piece, piece->data(), static_cast<size_t>(read)};
}
