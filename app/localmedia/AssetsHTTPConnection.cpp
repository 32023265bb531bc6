/*
 * Hands each request to assetsResponse with the fixed wait, its Range header and a weak reference
 * to this connection.
 */
#include "app/localmedia/AssetsHTTPConnection.h"

#include "app/localmedia/AssetsRequestHandler.h"

std::shared_ptr<HTTPResponse> AssetsHTTPConnection::httpResponseForMethod(const std::string& method,
                                                                          const std::optional<std::string>& uri) {
  return assetsResponse(method, uri, kServedItemWaitSeconds, {weak_from_this(), request().headerField("Range")});
}
