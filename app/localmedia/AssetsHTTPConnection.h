#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/localmedia/httpserver/HTTPConnection.h"

// The local media server's connection: answers each request from the served-item table.
// Called on the server's "HTTPConnection" queue.
class AssetsHTTPConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;

  std::shared_ptr<HTTPResponse> httpResponseForMethod(const std::string& method,
                                                      const std::optional<std::string>& uri) override;
};
