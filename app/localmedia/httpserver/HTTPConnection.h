#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/localmedia/httpserver/ByteRange.h"
#include "app/localmedia/httpserver/HTTPMessage.h"
#include "app/localmedia/httpserver/HTTPResponse.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/TcpSocket.h"

class HTTPServer;

// What a server hands to each connection it accepts.
struct HTTPConfig {
  static constexpr double kHeaderReadTimeoutSeconds = 30.0;
  static constexpr double kWriteTimeoutSeconds = 30.0;

  HTTPServer* server = nullptr;  // not owned
  std::string documentRoot;
  // The queue every connection of the server runs on; a connection without one makes its own.
  dispatch::SerialQueuePtr queue;
  // The whole request header must arrive within this time of the accept or of the end of the
  // previous answer on a kept-alive connection, however it trickles in; tests shorten it.
  double headerReadTimeoutSeconds = kHeaderReadTimeoutSeconds;
  // The writes that begin an answer (its header, a fixed error answer). Everything after the
  // header has none: a renderer that pauses stops reading for minutes and keeps its stream.
  double writeTimeoutSeconds = kWriteTimeoutSeconds;
};

// One client of the HTTP server: reads request headers line by line within fixed limits,
// answers each request with the response its hook chooses (whole, chunked, one byte range or a
// multipart body of several), writes bodies in pieces paced by write completions, and keeps the
// connection for the next request as HTTP/1.0 and 1.1 say.
//
// Thread contract: everything (socket callbacks, hooks, every call into the response) runs on
// the connection queue, which all connections of a server share; hooks must return promptly.
// `start`, `stop`, `responseHasAvailableData` and `responseDidAbort` may be called from any
// thread. When the connection ends it posts "HTTPConnectionDidDie" (object: the connection) on
// its queue.
class HTTPConnection : public net::TcpConnectionDelegate, public std::enable_shared_from_this<HTTPConnection> {
 public:
  static constexpr size_t kMaxHeaderLineLength = 8190;
  static constexpr uint32_t kMaxHeaderLines = 100;
  static constexpr size_t kRequestBodyChunk = 32 * 1024;
  static constexpr size_t kMaxChunkSizeLineLength = 200;
  // The most body bytes read from a response per piece. A body in memory keeps two pieces queued
  // in the socket, so that a piece's completion hopping to this queue never leaves the socket
  // idle; a connection holds at most their 1 MiB. Smaller pieces cost more in per-piece hops than
  // a streamed body can afford on a fast network.
  static constexpr size_t kResponsePieceSize = 512 * 1024;
  static constexpr size_t kResponsePiecesQueued = 2;
  // A body of file ranges goes from the page cache to the socket in the kernel and holds no memory
  // here, so its pieces are larger and the next one is queued behind the one being sent: a piece's
  // completion travels from the socket's thread to this queue and its successor back, and without
  // one queued the socket would wait for that round trip after every piece.
  static constexpr size_t kFileRangePieceSize = 4 * 1024 * 1024;
  static constexpr size_t kFileRangePiecesQueued = 2;

  // What a read or write completion belongs to.
  enum Tag : long {
    kTagRequestHeader = 10,
    kTagRequestBody = 11,
    kTagRequestChunkSize = 12,
    kTagRequestChunkData = 13,
    kTagRequestChunkTrailer = 14,
    kTagRequestChunkFooter = 15,
    kTagResponseHeader = 21,
    kTagResponseBody = 22,
    kTagResponseChunkSize = 30,
    kTagResponseChunkData = 31,
    kTagResponseChunkTrailer = 32,
    kTagPartialRangeResponseBody = 40,
    kTagPartialRangesResponseBody = 50,
    kTagResponseFinal = 90,
    kTagResponseFinalClose = 91,
  };

  HTTPConnection(std::shared_ptr<net::TcpConnection> socket, HTTPConfig config);
  ~HTTPConnection() override;
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Begins reading the first request; only the first call has an effect.
  void start();
  // Disconnects; the connection then dies.
  void stop();

  // For responses that produce bytes later: continues the answer of `sender` (headers first when
  // they were delayed). Ignored, with a warning, when `sender` is not the current response.
  void responseHasAvailableData(const HTTPResponse* sender);
  // Closes the connection once the writes already queued are done.
  void responseDidAbort(const HTTPResponse* sender);

  const HTTPConfig& config() const { return config_; }
  const dispatch::SerialQueuePtr& connectionQueue() const { return queue_; }

  // Since when the connection has been waiting for the request it reads (the accept, or the end
  // of the previous answer); absent while it answers one. Any thread: the server picks the
  // connection that waited longest to close when it is full.
  std::optional<std::chrono::steady_clock::time_point> awaitingRequestSince() const;
  // Whether bytes have arrived that the connection has not read yet (a request on its way). Any
  // thread.
  bool hasUnreadBytes() const { return socket_->hasUnreadBytes(); }

 protected:
  // Hooks, called on the connection queue. `uri` is absent when the request target is not a URL.
  virtual bool supportsMethod(const std::string& method, const std::optional<std::string>& uri);
  virtual bool expectsRequestBody(const std::string& method, const std::optional<std::string>& uri);
  // The answer to a request; none gives 404.
  virtual std::shared_ptr<HTTPResponse> httpResponseForMethod(const std::string& method,
                                                              const std::optional<std::string>& uri);
  // `size` is all ones for a chunked body.
  virtual void prepareForBodyWithSize(uint64_t size);
  virtual void processBodyData(const std::string& data);
  virtual void finishBody();

  // The target of the request being handled, as the client wrote it; absent when there is no
  // request or its target is not a URL.
  std::optional<std::string> requestURI() const;
  const HTTPMessage& request() const { return request_; }

 private:
  void connectionDidRead(net::TcpConnection& connection, std::string data, long tag) override;
  void connectionDidWrite(net::TcpConnection& connection, long tag) override;
  void connectionDidDisconnect(net::TcpConnection& connection, const net::SocketStatus& status) override;

  void startReadingRequest();
  void processRequestHeaderLines(std::string_view lines);
  // False once the line ended the header (the request is being answered) or the connection.
  bool processRequestHeaderLine(std::string_view line);
  void answerRequest();
  void startReadingBody();
  void processBodyPiece(const std::string& data);
  void processChunkSizeLine(const std::string& line);
  void processChunkData(const std::string& data);
  void processChunkTrailer(const std::string& data);
  void processChunkFooterLine(const std::string& line);

  void replyToHTTPRequest();
  void sendResponseHeadersAndBody();
  bool rangeErrorRuleApplies(bool chunked) const;
  HTTPMessage newUniRangeResponse(uint64_t contentLength);
  HTTPMessage newMultiRangeResponse(uint64_t contentLength);
  std::string preprocessResponse(HTTPMessage& response) const;

  void continueSendingStandardResponseBody();
  void continueSendingSingleRangeResponseBody();
  void continueSendingMultiRangeResponseBody();
  bool bodyIsFileRanges() const;
  // The length of the next body piece; 0 while the socket holds as much as it may.
  size_t writeQueueRoom() const;
  void writeBody(net::WriteData data, long tag);

  void handleVersionNotSupported(const std::string& version);
  void handleInvalidRequest();
  void handleUnknownMethod(const std::string& method);
  void handleResourceNotFound();
  void handleRangeErrorRequest(uint64_t contentLength);
  void writeErrorResponse(HTTPMessage& response, long tag);

  void finishResponse(long tag);
  bool shouldDie() const;
  void releaseResponseState();
  void die();
  void warn(const std::string& message) const;

  std::shared_ptr<net::TcpConnection> socket_;
  HTTPConfig config_;
  dispatch::SerialQueuePtr queue_;
  bool started_ = false;
  bool dead_ = false;
  // awaitingRequestSince() in steady-clock ticks, kAnswering while answering; written on the
  // connection queue.
  static constexpr std::chrono::steady_clock::rep kAnswering =
      std::numeric_limits<std::chrono::steady_clock::rep>::min();
  std::atomic<std::chrono::steady_clock::rep> awaitingRequestSince_;
  HTTPMessage request_ = HTTPMessage::emptyRequest();
  uint32_t numHeaderLines_ = 0;
  bool sentResponseHeaders_ = false;

  std::shared_ptr<HTTPResponse> httpResponse_;
  std::optional<std::vector<ByteRange>> ranges_;
  std::vector<std::string> rangesHeaders_;
  std::string rangesBoundary_;
  size_t rangeIndex_ = 0;

  uint64_t requestContentLength_ = 0;
  uint64_t requestContentLengthReceived_ = 0;
  uint64_t requestChunkSize_ = 0;
  uint64_t requestChunkSizeReceived_ = 0;

  // Byte counts of body writes still queued in the socket.
  std::deque<size_t> responseDataSizes_;
};
