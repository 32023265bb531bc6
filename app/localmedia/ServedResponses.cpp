/*
 * Builds the answers to requests for served items: two carry a ready header map, and the late one
 * stands in front of an answer made afterwards. A late response starts with no answer; delivered
 * bytes or the end of the wait, both brought onto the connection queue, settle it once as data or
 * 404. Then the connection is told, and later calls pass through to the settled answer.
 */
#include "app/localmedia/ServedResponses.h"

#include <utility>

#include "app/services/AdvancedLogger.h"

namespace {

HTTPHeaderFields toHeaderFields(const std::map<std::string, std::string>& header) {
  return HTTPHeaderFields(header.begin(), header.end());
}

}  // namespace

DataResponse::DataResponse(foundation::ByteSourcePtr data, std::map<std::string, std::string> header)
    : HTTPDataResponse(std::move(data)), header_(std::move(header)) {}

HTTPHeaderFields DataResponse::httpHeaders() const {
  return toHeaderFields(header_);
}

HeadResponse::HeadResponse(std::map<std::string, std::string> header) : header_(std::move(header)) {}

HTTPHeaderFields HeadResponse::httpHeaders() const {
  return toHeaderFields(header_);
}

LateDataResponse::LateDataResponse(std::weak_ptr<HTTPConnection> connection, HeaderMaker headers,
                                   std::function<void()> unavailable)
    : connection_(std::move(connection)), headers_(std::move(headers)), unavailable_(std::move(unavailable)) {}

void LateDataResponse::waitAtMost(double seconds) {
  auto connection = connection_.lock();
  if (!connection) return;
  // The timer holds the response weakly, so a long wait does not keep a dropped one alive.
  connection->connectionQueue()->after(seconds, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && !self->answer_) {
      advancedLogger.info("HTTP no bytes within the wait");
      self->answer(nullptr);
    }
  });
}

void LateDataResponse::deliver(foundation::ByteSourcePtr data) {
  auto connection = connection_.lock();
  if (!connection) return;
  // The strong reference keeps the response alive until the block runs; `answer_` is checked
  // inside the block because it is set on that queue.
  connection->connectionQueue()->async([self = shared_from_this(), data = std::move(data)]() mutable {
    if (!self->answer_) self->answer(std::move(data));
  });
}

void LateDataResponse::answer(foundation::ByteSourcePtr data) {
  if (data) {
    // Made first, as the next line moves the bytes away.
    auto headers = headers_(data);
    answer_ = std::make_shared<DataResponse>(std::move(data), std::move(headers));
  } else {
    advancedLogger.info("HTTP RESPONSE 404");
    answer_ = std::make_shared<ErrorResponse>(404);
    if (unavailable_) unavailable_();
  }
  // Told only after `answer_` is set: from then on `delayResponseHeaders` is false and the length
  // and headers come from the real answer.
  if (auto connection = connection_.lock()) connection->responseHasAvailableData(this);
}

void LateDataResponse::setOffset(uint64_t offset) {
  if (answer_) answer_->setOffset(offset);
}

net::WriteData LateDataResponse::readDataOfLength(size_t length) {
  return answer_ ? answer_->readDataOfLength(length) : net::WriteData{};
}

net::WriteData LateDataResponse::readBodyOfLength(size_t length) {
  return answer_ ? answer_->readBodyOfLength(length) : net::WriteData{};
}

HTTPHeaderFields LateDataResponse::httpHeaders() const {
  return answer_ ? answer_->httpHeaders() : HTTPHeaderFields{};
}

void LateDataResponse::connectionDidClose() {
  if (answer_) answer_->connectionDidClose();
}
