#include "app/localmedia/ServedResponses.h"

#include <utility>

namespace {

HTTPHeaderFields toHeaderFields(const std::map<std::string, std::string>& header) {
  return HTTPHeaderFields(header.begin(), header.end());
}

}  // namespace

DataResponse::DataResponse(foundation::ByteSourcePtr data, std::map<std::string, std::string> header)
    : HTTPDataResponse(std::move(data)), header_(std::move(header)) {}

HTTPHeaderFields DataResponse::httpHeaders() const { return toHeaderFields(header_); }

HeadResponse::HeadResponse(std::map<std::string, std::string> header) : header_(std::move(header)) {}

HTTPHeaderFields HeadResponse::httpHeaders() const { return toHeaderFields(header_); }
