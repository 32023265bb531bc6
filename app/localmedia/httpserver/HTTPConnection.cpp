/*
 * Drives one HTTP connection as a state machine on its queue: a socket read or write is issued
 * with a tag, and its completion comes back to connectionDidRead or connectionDidWrite, which
 * picks the next step by that tag. Header lines gather in request_ until the empty line, a body is
 * read if the method takes one, and then the response hook is asked for an answer. The answer's
 * header goes out first and its body follows in pieces, with responseDataSizes_ limiting how much
 * is queued. Completion of the write tagged final clears the per-request state and either reads
 * the next request or disconnects.
 */
#include "app/localmedia/httpserver/HTTPConnection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>
#include <numeric>

#include "app/localmedia/httpserver/DecimalNumber.h"
#include "app/services/HTTPLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

namespace {

constexpr uint64_t kChunkedBodyLength = std::numeric_limits<uint64_t>::max();
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";

// Peer text (a request target, a version) is cut to this many bytes in log lines: a client may
// send thousands of bytes of it per request.
constexpr size_t kMaxLoggedPeerText = 512;

// A text of 600 bytes becomes its first 512 followed by "... (600 bytes)", so the log still shows
// how long the original was.
std::string loggable(std::string_view text) {
  if (text.size() <= kMaxLoggedPeerText) return std::string(text);
  return std::string(text.substr(0, kMaxLoggedPeerText)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Taken from the steady clock, so that setting the system time neither shortens nor extends the
// header deadline computed from it.
std::chrono::steady_clock::rep nowTicks() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the process locale. Every answer carries one,
// made inside the connection queue that all connections share: the text of the current second is
// kept per thread rather than formatted again for each.
std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t keptSecond = -1;
  thread_local std::string kept;
  std::time_t now = std::time(nullptr);
  if (now == keptSecond) return kept;
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The result is 29 characters and a terminator for a four-digit year, so it fits with room to
  // spare.
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  keptSecond = now;
  kept = text;
  return kept;
}

// Content-Range names the last byte inclusively, hence last() here, while the body senders use
// end() as the exclusive bound.
std::string rangeText(const ByteRange& range, uint64_t contentLength) {
  return "bytes " + std::to_string(range.location) + "-" + std::to_string(range.last()) + "/" +
         std::to_string(contentLength);
}

// Hexadecimal chunk size, optionally followed by extensions; absent when there are no digits.
std::optional<uint64_t> parseChunkSize(std::string_view line) {
  uint64_t size = 0;
  size_t digits = 0;
  for (char c : line) {
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (value < 0) break;
    // Tested before the shift: a size above 60 bits would lose its top digit when moved left by
    // four. Leading zeros do not count against this limit, since they leave the size at 0.
    if (size > (std::numeric_limits<uint64_t>::max() >> 4)) return std::nullopt;
    // "1A" gives 1, then 1 * 16 + 10 = 26.
    size = (size << 4) | static_cast<uint64_t>(value);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  std::string_view rest = line.substr(digits);
  // The line still carries its CRLF, so a plain size must be followed by exactly that. "1A;name=x"
  // is accepted and the extension ignored; "1G" is refused rather than read as 1.
  if (rest != kCRLF && !rest.starts_with(";") && !rest.starts_with(" ") && !rest.starts_with("\t")) return std::nullopt;
  return size;
}

}  // namespace

// The queue is chosen from config_ after the argument has been moved into it, which relies on
// config_ being declared before queue_ in the class. The waiting time starts here, so the first
// header deadline runs from construction and not from start().
HTTPConnection::HTTPConnection(std::shared_ptr<net::TcpConnection> socket, HTTPConfig config)
    : socket_(std::move(socket)),
      config_(std::move(config)),
      queue_(config_.queue ? config_.queue : dispatch::SerialQueue::make("HTTPConnection")),
      awaitingRequestSince_(nowTicks()) {}

HTTPConnection::~HTTPConnection() {
  if (socket_) {
    // Detached before disconnecting: connectionDidDisconnect calls shared_from_this(), which
    // cannot succeed once destruction has begun.
    socket_->setDelegate({}, {});
    socket_->disconnect();
  }
  if (httpResponse_) httpResponse_->connectionDidClose();
}

void HTTPConnection::start() {
  // The block holds a shared pointer, so the connection must already be owned by a shared_ptr when
  // start() is called and stays alive until the block has run.
  queue_->async([self = shared_from_this()] {
    if (self->started_) return;
    self->started_ = true;
    auto queue = self->queue_;
    // A socket event is handled on the I/O thread that saw it when no other work holds the queue:
    // handing it to a sleeping worker and the answer back would cost two thread wake-ups on the
    // way of every request and every piece of a body.
    self->socket_->setDelegate(self, [queue](std::function<void()> block) { queue->asyncOrInline(std::move(block)); });
    // Encrypted serving is never enabled, so the request is read straight away.
    self->startReadingRequest();
  });
}

void HTTPConnection::stop() {
  queue_->async([self = shared_from_this()] { self->socket_->disconnect(); });
}

// With these defaults POST and PUT end in a 405, but only after answerRequest has accepted their
// body length; one without a length gets a 400 first. A subclass that takes uploads must override
// this as well as the response hook.
bool HTTPConnection::supportsMethod(const std::string& method, const std::optional<std::string>&) {
  return method == "GET" || method == "HEAD";
}

bool HTTPConnection::expectsRequestBody(const std::string& method, const std::optional<std::string>&) {
  return method == "POST" || method == "PUT";
}

std::shared_ptr<HTTPResponse> HTTPConnection::httpResponseForMethod(const std::string&,
                                                                    const std::optional<std::string>&) {
  return nullptr;
}

// Called in this order for a request with a body: prepare once, one call for each piece as it
// arrives, finish once, and then the reply. A body of length zero skips the middle step.
void HTTPConnection::prepareForBodyWithSize(uint64_t) {}
void HTTPConnection::processBodyData(const std::string&) {}
void HTTPConnection::finishBody() {}

std::optional<std::string> HTTPConnection::requestURI() const {
  const std::string& target = request_.url();
  if (target.empty()) return std::nullopt;
  // Only characters a URL may hold, and well-formed percent escapes.
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || kAllowed.find(c) != std::string_view::npos) continue;
    // Both hex digits must lie inside the target: "/a%2Fb" passes, while "/a%2" ends too early and
    // makes the whole target absent.
    if (c == '%' && i + 2 < target.size() && std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      i += 2;
      continue;
    }
    return std::nullopt;
  }
  return target;
}

std::optional<std::chrono::steady_clock::time_point> HTTPConnection::awaitingRequestSince() const {
  const auto ticks = awaitingRequestSince_.load(std::memory_order_relaxed);
  if (ticks == kAnswering) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

// The object's address tells apart the log lines of connections that are open at the same time.
void HTTPConnection::warn(const std::string& message) const {
  HTTPLog::log(HTTPLog::Level::warning, HTTPLog::Level::warning, [&] {
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    return "HTTPConnection[" + std::string(identity) + "]: " + message;
  });
}

// MARK: Reading the request

// Each line gets what is left of the one deadline of the whole header: a client sending a line
// now and then would otherwise hold the connection for as long as it likes.
void HTTPConnection::startReadingRequest() {
  // Stays 0, meaning no time limit, when the configured timeout is zero or negative.
  double timeout = 0;
  if (config_.headerReadTimeoutSeconds > 0) {
    const auto since = awaitingRequestSince();
    const auto deadline = (since ? *since : std::chrono::steady_clock::now()) +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(config_.headerReadTimeoutSeconds));
    // With a limit of 30 seconds and 12 already spent since the wait began, the next read gets 18.
    timeout = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // An expired deadline has to end the connection here, because a timeout of exactly 0 passed on
    // to the socket would lift the limit instead.
    if (timeout <= 0) {
      socket_->disconnect();
      return;
    }
  }
  socket_->readLines(std::string(kCRLF), timeout, kMaxHeaderLineLength, kTagRequestHeader);
}

void HTTPConnection::connectionDidRead(net::TcpConnection&, std::string data, long tag) {
  // Completions already on their way when the connection died are dropped, so no further read or
  // write is started for it.
  if (dead_) return;
  switch (tag) {
    case kTagRequestHeader:
      processRequestHeaderLines(data);
      break;
    case kTagRequestBody:
      processBodyPiece(data);
      break;
    case kTagRequestChunkSize:
      processChunkSizeLine(data);
      break;
    case kTagRequestChunkData:
      processChunkData(data);
      break;
    case kTagRequestChunkTrailer:
      processChunkTrailer(data);
      break;
    case kTagRequestChunkFooter:
      processChunkFooterLine(data);
      break;
    default:
      break;
  }
}

// The socket hands out whole lines, several at once when they have arrived together, and never
// past the empty line that ends a header: each is taken as if it had been read alone.
void HTTPConnection::processRequestHeaderLines(std::string_view lines) {
  // A false result means that an answer or a disconnect is under way, and no new header read may
  // be issued then. The next one comes from finishResponse.
  while (!lines.empty()) {
    const size_t end = lines.find(kCRLF);
    const size_t length = end == std::string_view::npos ? lines.size() : end + kCRLF.size();
    if (!processRequestHeaderLine(lines.substr(0, length))) return;
    lines.remove_prefix(length);
  }
  startReadingRequest();
}

bool HTTPConnection::processRequestHeaderLine(std::string_view line) {
  if (!request_.appendData(line)) {
    warn("Malformed request");
    handleInvalidRequest();
    return false;
  }
  if (!request_.isHeaderComplete()) {
    // Counts the request line and the fields but not the empty line that completes the header: the
    // 101st line that leaves the header open ends the connection, without an answer.
    if (++numHeaderLines_ > kMaxHeaderLines) {
      socket_->disconnect();
      return false;
    }
    return true;
  }
  // Relaxed order is enough, since other threads read this value by itself and infer nothing from
  // it about other members.
  awaitingRequestSince_.store(kAnswering, std::memory_order_relaxed);
  answerRequest();
  return false;
}

// Settles how the body is delimited before anything else is read, because a wrong guess would make
// the rest of the body look like the next request. Requests with a body continue in
// startReadingBody and reply when it has all arrived; the others reply at once.
void HTTPConnection::answerRequest() {
  const std::string& method = request_.method();
  auto uri = requestURI();
  auto transferEncoding = request_.headerField("Transfer-Encoding");
  auto contentLength = request_.headerField("Content-Length");

  if (expectsRequestBody(method, uri)) {
    // Chunked framing is looked at first, so a Content-Length sent along with it is not used.
    if (transferEncoding && foundation::equalsIgnoringCase(*transferEncoding, "chunked")) {
      requestContentLength_ = kChunkedBodyLength;
    } else if (!contentLength) {
      warn("Method expects request body, but had no specified Content-Length");
      handleInvalidRequest();
      return;
    } else if (auto length = parseDecimalNumber(*contentLength)) {
      requestContentLength_ = *length;
    } else {
      warn("Unable to parse Content-Length header into a valid number");
      handleInvalidRequest();
      return;
    }
    // Refused before any of the body is read. The unread bytes are still in the stream, which is
    // why handleUnknownMethod closes the connection.
    if (!supportsMethod(method, uri)) {
      handleUnknownMethod(method);
      return;
    }
    startReadingBody();
    return;
  }

  if (contentLength) {
    auto length = parseDecimalNumber(*contentLength);
    if (!length) {
      warn("Unable to parse Content-Length header into a valid number");
      handleInvalidRequest();
      return;
    }
    // For a method without a body an explicit length of 0 is harmless; any other length announces
    // bytes that no step here would read.
    if (*length != 0) {
      warn("Method not expecting request body had non-zero Content-Length");
      handleInvalidRequest();
      return;
    }
  }
  requestContentLength_ = 0;
  if (!supportsMethod(method, uri)) {
    handleUnknownMethod(method);
    return;
  }
  replyToHTTPRequest();
}

// The hook learns the size before the first piece is requested. A body of 70,000 bytes is then
// read as 32,768, 32,768 and 4,464, with no time limit on its pieces.
void HTTPConnection::startReadingBody() {
  requestContentLengthReceived_ = 0;
  prepareForBodyWithSize(requestContentLength_);
  if (requestContentLength_ == kChunkedBodyLength) {
    socket_->readToDelimiter(std::string(kCRLF), config_.headerReadTimeoutSeconds, kMaxChunkSizeLineLength,
                             kTagRequestChunkSize);
  } else if (requestContentLength_ == 0) {
    // Reading zero bytes is never requested; the body is finished at once, still before the reply
    // as for any other body.
    finishBody();
    replyToHTTPRequest();
  } else {
    socket_->readLength(static_cast<size_t>(std::min<uint64_t>(requestContentLength_, kRequestBodyChunk)), 0,
                        kTagRequestBody);
  }
}

void HTTPConnection::processBodyPiece(const std::string& data) {
  requestContentLengthReceived_ += data.size();
  processBodyData(data);
  // The next piece is requested only after the hook has returned, so at most one piece is
  // outstanding and the hook's pace holds back the client.
  if (requestContentLengthReceived_ < requestContentLength_) {
    uint64_t left = requestContentLength_ - requestContentLengthReceived_;
    socket_->readLength(static_cast<size_t>(std::min<uint64_t>(left, kRequestBodyChunk)), 0, kTagRequestBody);
    return;
  }
  finishBody();
  replyToHTTPRequest();
}

// Chunked bodies cycle through size line, data, and the CRLF after the data, then back to the size
// line. A size of 0 leaves the cycle for the footer lines, and the empty line there completes the
// body.
void HTTPConnection::processChunkSizeLine(const std::string& line) {
  auto size = parseChunkSize(line);
  if (!size) {
    warn("Method expects chunk size, but received something else");
    handleInvalidRequest();
    return;
  }
  requestChunkSize_ = *size;
  // Restarted for each chunk, while requestContentLengthReceived_ keeps adding up over the whole
  // body.
  requestChunkSizeReceived_ = 0;
  if (requestChunkSize_ == 0) {
    socket_->readToDelimiter(std::string(kCRLF), config_.headerReadTimeoutSeconds, kMaxHeaderLineLength,
                             kTagRequestChunkFooter);
    return;
  }
  // A chunk larger than 32 KiB reaches the hook in several pieces, so the hook must not take a
  // piece for a chunk.
  socket_->readLength(static_cast<size_t>(std::min<uint64_t>(requestChunkSize_, kRequestBodyChunk)), 0,
                      kTagRequestChunkData);
}

void HTTPConnection::processChunkData(const std::string& data) {
  requestChunkSizeReceived_ += data.size();
  requestContentLengthReceived_ += data.size();
  processBodyData(data);
  if (requestChunkSizeReceived_ < requestChunkSize_) {
    uint64_t left = requestChunkSize_ - requestChunkSizeReceived_;
    socket_->readLength(static_cast<size_t>(std::min<uint64_t>(left, kRequestBodyChunk)), 0, kTagRequestChunkData);
    return;
  }
  // The two bytes after the data belong to neither the chunk size nor the body; they are read
  // separately so that the hook does not see them.
  socket_->readLength(kCRLF.size(), config_.headerReadTimeoutSeconds, kTagRequestChunkTrailer);
}

void HTTPConnection::processChunkTrailer(const std::string& data) {
  // Anything but CRLF here means that the announced size and the data disagree, so the position of
  // the next size line is unknown and the request is given up.
  if (data != kCRLF) {
    warn("Method expects chunk trailer, but is missing");
    handleInvalidRequest();
    return;
  }
  socket_->readToDelimiter(std::string(kCRLF), config_.headerReadTimeoutSeconds, kMaxChunkSizeLineLength,
                           kTagRequestChunkSize);
}

void HTTPConnection::processChunkFooterLine(const std::string& line) {
  // Footer lines count toward the same limit as header lines.
  if (++numHeaderLines_ > kMaxHeaderLines) {
    socket_->disconnect();
    return;
  }
  // Footer fields are read and dropped, not added to request_. Without footers the empty line
  // comes first and completes the body straight away.
  if (line != kCRLF) {
    socket_->readToDelimiter(std::string(kCRLF), config_.headerReadTimeoutSeconds, kMaxHeaderLineLength,
                             kTagRequestChunkFooter);
    return;
  }
  finishBody();
  replyToHTTPRequest();
}

// MARK: Answering

void HTTPConnection::replyToHTTPRequest() {
  const std::string& version = request_.version();
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    handleVersionNotSupported(version);
    return;
  }
  auto upgrade = request_.headerField("Upgrade");
  auto connection = request_.headerField("Connection");
  if (upgrade && foundation::equalsIgnoringCase(*upgrade, "WebSocket") && connection &&
      foundation::containsIgnoringCase(*connection, "Upgrade")) {
    // No web-socket service is offered.
    handleResourceNotFound();
    return;
  }
  // Kept as a member because the body is sent over many later callbacks, and because
  // responseHasAvailableData and responseDidAbort compare their sender with it.
  httpResponse_ = httpResponseForMethod(request_.method(), requestURI());
  if (!httpResponse_) {
    handleResourceNotFound();
    return;
  }
  sendResponseHeadersAndBody();
}

bool HTTPConnection::rangeErrorRuleApplies(bool chunked) const {
  // Only a real body length can be out of range: a chunked answer (length unknown, as a relayed
  // stream's HEAD) and a redirect (no body of its own) are never refused as unsatisfiable. HEAD
  // over a real length is refused as its GET would be.
  if (chunked) return false;
  auto status = httpResponse_->status();
  return !(status && *status >= 300 && *status < 400);
}

// May run more than once for a request: a response that delays its headers returns at the top, and
// responseHasAvailableData calls again while sentResponseHeaders_ is false. Status, length and
// ranges are therefore asked for only after that check.
void HTTPConnection::sendResponseHeadersAndBody() {
  if (httpResponse_->delayResponseHeaders()) return;

  bool chunked = httpResponse_->isChunked();
  // A chunked response is not asked for a length; the 0 only fills the variable, and the tests
  // below look at `chunked` before relying on it.
  uint64_t contentLength = chunked ? 0 : httpResponse_->contentLength();
  auto rangeHeader = request_.headerField("Range");

  if (rangeHeader && rangeErrorRuleApplies(chunked) && rangeRequestRefused(*rangeHeader, contentLength)) {
    handleRangeErrorRequest(contentLength);
    return;
  }

  ranges_.reset();
  if (!chunked && rangeHeader) ranges_ = parseRangeRequest(*rangeHeader, contentLength);

  HTTPMessage response = HTTPMessage::response(200);
  // A ranged answer is a 206 whatever status the response reports; its own status is used for
  // whole bodies only.
  if (ranges_ && ranges_->size() == 1) {
    response = newUniRangeResponse(contentLength);
  } else if (ranges_) {
    response = newMultiRangeResponse(contentLength);
  } else {
    response = HTTPMessage::response(httpResponse_->status().value_or(200));
    if (chunked) {
      response.setHeaderField("Transfer-Encoding", "chunked");
    } else {
      response.setHeaderField("Content-Length", std::to_string(contentLength));
    }
  }
  std::string header = preprocessResponse(response);

  // No body follows, so the header itself carries the final tag and its completion ends the
  // answer. HEAD still announces the Content-Length that was computed above.
  if (request_.method() == "HEAD" || (!chunked && contentLength == 0)) {
    socket_->write(net::WriteData::fromString(std::move(header)), config_.writeTimeoutSeconds, kTagResponseFinal);
    sentResponseHeaders_ = true;
    return;
  }

  socket_->write(net::WriteData::fromString(std::move(header)), config_.writeTimeoutSeconds, kTagResponseHeader);
  // From here on responseHasAvailableData continues the body instead of sending the header again.
  sentResponseHeaders_ = true;
  if (!ranges_) {
    continueSendingStandardResponseBody();
  } else if (ranges_->size() == 1) {
    httpResponse_->setOffset(ranges_->front().location);
    continueSendingSingleRangeResponseBody();
  } else {
    rangeIndex_ = 0;
    // The first part's header is sent here because continueSendingMultiRangeResponseBody writes a
    // part header only when it moves on to a following part.
    socket_->write(net::WriteData::fromString(rangesHeaders_.front()), 0, kTagResponseHeader);
    httpResponse_->setOffset(ranges_->front().location);
    continueSendingMultiRangeResponseBody();
  }
}

HTTPMessage HTTPConnection::newUniRangeResponse(uint64_t contentLength) {
  const ByteRange& range = ranges_->front();
  HTTPMessage response = HTTPMessage::response(206);
  response.setHeaderField("Content-Length", std::to_string(range.length));
  response.setHeaderField("Content-Range", rangeText(range, contentLength));
  return response;
}

// The length must be announced before any part is sent, so all part headers are built now and
// later written unchanged from rangesHeaders_. For ranges of 100 and 50 bytes the total is 150
// plus both part headers plus the closing boundary line.
HTTPMessage HTTPConnection::newMultiRangeResponse(uint64_t contentLength) {
  HTTPMessage response = HTTPMessage::response(206);
  rangesBoundary_ = foundation::makeUuid();
  rangesHeaders_.clear();
  uint64_t total = 0;
  for (const ByteRange& range : *ranges_) {
    std::string partHeader =
        "\r\n--" + rangesBoundary_ + "\r\nContent-Range: " + rangeText(range, contentLength) + "\r\n\r\n";
    total += partHeader.size() + range.length;
    rangesHeaders_.push_back(std::move(partHeader));
  }
  // Must match the closing text written by continueSendingMultiRangeResponseBody byte for byte;
  // otherwise the client waits for bytes that never come or takes surplus ones for the next
  // answer.
  total += ("\r\n--" + rangesBoundary_ + "--\r\n").size();
  response.setHeaderField("Content-Length", std::to_string(total));
  response.setHeaderField("Content-Type", "multipart/byteranges; boundary=" + rangesBoundary_);
  return response;
}

// The response's own fields are applied after Date and Accept-Ranges, so they take precedence.
// Fixed answers pass through here too, some of them before a response exists, hence the null
// check.
std::string HTTPConnection::preprocessResponse(HTTPMessage& response) const {
  response.setHeaderField("Date", httpDate());
  response.setHeaderField("Accept-Ranges", "bytes");
  if (httpResponse_) {
    for (const auto& [name, value] : httpResponse_->httpHeaders()) response.setHeaderField(name, value);
  }
  // The parts of a multipart body are found by its boundary, so its type must survive the
  // response's own Content-Type (which describes each part's bytes).
  if (ranges_ && ranges_->size() > 1) {
    response.setHeaderField("Content-Type", "multipart/byteranges; boundary=" + rangesBoundary_);
  }
  return response.messageData();
}

bool HTTPConnection::bodyIsFileRanges() const {
  return httpResponse_ && httpResponse_->bodyIsFileRanges();
}

// The limit counts bytes, not pieces. For a body in memory it is 1 MiB: with nothing queued the
// next piece may be 512 KiB, with 700 KiB queued it is 324 KiB, and at the limit it is 0 until a
// completion frees room.
size_t HTTPConnection::writeQueueRoom() const {
  const bool fileRanges = bodyIsFileRanges();
  const size_t piece = fileRanges ? kFileRangePieceSize : kResponsePieceSize;
  const size_t limit =
      fileRanges ? kFileRangePieceSize * kFileRangePiecesQueued : kResponsePieceSize * kResponsePiecesQueued;
  size_t queued = std::accumulate(responseDataSizes_.begin(), responseDataSizes_.end(), size_t{0});
  return queued >= limit ? 0 : std::min(piece, limit - queued);
}

void HTTPConnection::writeBody(net::WriteData data, long tag) {
  // Recorded before the data is moved away. Completions remove the oldest entry, so entries must
  // stay in write order, and a write made here needs a tag whose completion removes one.
  responseDataSizes_.push_back(data.size);
  socket_->write(std::move(data), 0, tag);
}

// Fills the queue until there is no room, the response has nothing to give, or it is done. It then
// rests until a write completes or the response reports more data.
void HTTPConnection::continueSendingStandardResponseBody() {
  size_t room = writeQueueRoom();
  if (room == 0) return;
  net::WriteData data = httpResponse_->readBodyOfLength(room);
  bool chunked = httpResponse_->isChunked();
  if (data.size == 0) {
    // A chunked body that ends without a last piece of data still needs its terminating chunk.
    if (chunked && httpResponse_->isDone()) {
      socket_->write(net::WriteData::fromString("0\r\n\r\n"), 0, kTagResponseFinal);
    }
    return;
  }
  if (!chunked) {
    // Asked after the read, since it is that read which may have taken the last bytes. The last
    // piece carries the final tag, so no extra write is needed to end the answer.
    const bool done = httpResponse_->isDone();
    writeBody(std::move(data), done ? kTagResponseFinal : kTagResponseBody);
    if (!done) continueSendingStandardResponseBody();
    return;
  }
  char sizeLine[24];
  // The size is in hexadecimal: a full piece of 524,288 bytes is announced as "80000".
  std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", data.size);
  socket_->write(net::WriteData::fromString(sizeLine), 0, kTagResponseChunkSize);
  writeBody(std::move(data), kTagResponseChunkData);
  if (httpResponse_->isDone()) {
    // One write ends the current chunk and adds the empty chunk that ends the body.
    socket_->write(net::WriteData::fromString(std::string(kLastChunk)), 0, kTagResponseFinal);
  } else {
    // Unlike a plain body this does not loop: completion of this CRLF asks for the next chunk, so
    // chunks are queued one at a time.
    socket_->write(net::WriteData::fromString(std::string(kCRLF)), 0, kTagResponseChunkTrailer);
  }
}

void HTTPConnection::continueSendingSingleRangeResponseBody() {
  size_t room = writeQueueRoom();
  if (room == 0 || !ranges_) return;
  const ByteRange& range = ranges_->front();
  uint64_t offset = httpResponse_->offset();
  // The response's read position is the only record of progress. For a range ending before byte
  // 2000 and a position of 1600, 400 bytes are left; at 2000 nothing is left, and a late call does
  // nothing.
  uint64_t left = offset < range.end() ? range.end() - offset : 0;
  if (left == 0) return;
  net::WriteData data = httpResponse_->readBodyOfLength(static_cast<size_t>(std::min<uint64_t>(left, room)));
  if (data.size == 0) return;
  // A short read is not the end: only the piece that reaches the end of the range gets the final
  // tag.
  const bool done = data.size == left;
  writeBody(std::move(data), done ? kTagResponseFinal : kTagPartialRangeResponseBody);
  if (!done) continueSendingSingleRangeResponseBody();
}

// Takes one step per call: a piece of the current part, the header and first piece of the next
// part, or the closing boundary. Completion of a piece triggers the next step.
void HTTPConnection::continueSendingMultiRangeResponseBody() {
  size_t room = writeQueueRoom();
  // A response that reports more data after its last part went out (a relay still downloading) finds
  // every range sent.
  if (room == 0 || !ranges_ || rangeIndex_ >= ranges_->size()) return;
  const ByteRange& range = (*ranges_)[rangeIndex_];
  uint64_t offset = httpResponse_->offset();
  // A position outside the current range counts as nothing left, which moves on to the next part.
  uint64_t left = offset < range.end() && offset >= range.location ? range.end() - offset : 0;
  if (left > 0) {
    net::WriteData data = httpResponse_->readBodyOfLength(static_cast<size_t>(std::min<uint64_t>(left, room)));
    if (data.size > 0) writeBody(std::move(data), kTagPartialRangesResponseBody);
    return;
  }
  // After the last part the index equals the number of ranges, and the check at the top then keeps
  // the closing boundary from being written twice.
  if (++rangeIndex_ >= ranges_->size()) {
    socket_->write(net::WriteData::fromString("\r\n--" + rangesBoundary_ + "--\r\n"), 0, kTagResponseFinal);
    return;
  }
  const ByteRange& next = (*ranges_)[rangeIndex_];
  socket_->write(net::WriteData::fromString(rangesHeaders_[rangeIndex_]), 0, kTagResponseHeader);
  httpResponse_->setOffset(next.location);
  net::WriteData data = httpResponse_->readBodyOfLength(static_cast<size_t>(std::min<uint64_t>(next.length, room)));
  // When the response has no data yet, the part's header is already queued and the index already
  // advanced, so a later call resumes inside this part without repeating the header.
  if (data.size > 0) writeBody(std::move(data), kTagPartialRangesResponseBody);
}

void HTTPConnection::connectionDidWrite(net::TcpConnection&, long tag) {
  if (dead_) return;
  auto dropOldestCount = [this] {
    if (!responseDataSizes_.empty()) responseDataSizes_.pop_front();
  };
  switch (tag) {
    case kTagResponseBody:
      dropOldestCount();
      continueSendingStandardResponseBody();
      break;
    // The CRLF was never counted in responseDataSizes_, so nothing is removed; the count of its
    // chunk went when the data completed.
    case kTagResponseChunkTrailer:
      continueSendingStandardResponseBody();
      break;
    case kTagResponseChunkData:
      dropOldestCount();
      break;
    case kTagPartialRangeResponseBody:
      dropOldestCount();
      continueSendingSingleRangeResponseBody();
      break;
    case kTagPartialRangesResponseBody:
      dropOldestCount();
      continueSendingMultiRangeResponseBody();
      break;
    case kTagResponseFinal:
    case kTagResponseFinalClose:
      finishResponse(tag);
      break;
    // Completions of headers and chunk size lines need no step, because the writes that follow
    // them were queued together with them.
    default:
      break;
  }
}

void HTTPConnection::responseHasAvailableData(const HTTPResponse* sender) {
  queue_->async([self = shared_from_this(), sender] {
    if (self->dead_) return;
    // `sender` is compared but never dereferenced: by the time this block runs, that response may
    // have been released and another request may be in progress.
    if (!self->httpResponse_ || self->httpResponse_.get() != sender) {
      self->warn("responseHasAvailableData - Sender is not current httpResponse");
      return;
    }
    if (!self->sentResponseHeaders_) {
      self->sendResponseHeadersAndBody();
    } else if (!self->ranges_) {
      self->continueSendingStandardResponseBody();
    } else if (self->ranges_->size() == 1) {
      self->continueSendingSingleRangeResponseBody();
    } else {
      self->continueSendingMultiRangeResponseBody();
    }
  });
}

void HTTPConnection::responseDidAbort(const HTTPResponse* sender) {
  queue_->async([self = shared_from_this(), sender] {
    if (self->dead_) return;
    if (!self->httpResponse_ || self->httpResponse_.get() != sender) {
      self->warn("responseDidAbort - Sender is not current httpResponse");
      return;
    }
    // With the header possibly sent, the status can no longer be changed; ending the connection is
    // what shows the client that the body is incomplete.
    self->socket_->disconnectAfterWriting();
  });
}

// MARK: Fixed answers

void HTTPConnection::writeErrorResponse(HTTPMessage& response, long tag) {
  socket_->write(net::WriteData::fromString(preprocessResponse(response)), config_.writeTimeoutSeconds, tag);
}

void HTTPConnection::handleVersionNotSupported(const std::string& version) {
  warn("HTTP Server: Error 505 - Version Not Supported: " + loggable(version) + " (" +
       loggable(requestURI().value_or("(null)")) + ")");
  HTTPMessage response = HTTPMessage::response(505);
  response.setHeaderField("Content-Length", "0");
  writeErrorResponse(response, kTagResponseFinal);
}

// Closes whatever the client asked for: after a malformed header or body framing there is no
// telling where the next request begins.
void HTTPConnection::handleInvalidRequest() {
  warn("HTTP Server: Error 400 - Bad Request (" + loggable(requestURI().value_or("(null)")) + ")");
  HTTPMessage response = HTTPMessage::response(400);
  response.setHeaderField("Content-Length", "0");
  response.setHeaderField("Connection", "close");
  writeErrorResponse(response, kTagResponseFinalClose);
}

void HTTPConnection::handleUnknownMethod(const std::string& method) {
  warn("HTTP Server: Error 405 - Method Not Allowed: " + loggable(method) + " (" +
       loggable(requestURI().value_or("(null)")) + ")");
  HTTPMessage response = HTTPMessage::response(405);
  response.setHeaderField("Content-Length", "0");
  response.setHeaderField("Connection", "close");
  writeErrorResponse(response, kTagResponseFinalClose);
}

// Leaves the connection open if the client allows it, since any request body has been read by the
// time this is called.
void HTTPConnection::handleResourceNotFound() {
  HTTPMessage response = HTTPMessage::response(404);
  response.setHeaderField("Content-Length", "0");
  writeErrorResponse(response, kTagResponseFinal);
}

void HTTPConnection::handleRangeErrorRequest(uint64_t contentLength) {
  warn("HTTP Server: Error 416 - Bad Request (" + loggable(requestURI().value_or("(null)")) + ")");
  HTTPMessage response = HTTPMessage::response(416);
  response.setHeaderField("Content-Length", "0");
  response.setHeaderField("Connection", "close");
  response.setHeaderField("Content-Range", "bytes */" + std::to_string(contentLength));
  writeErrorResponse(response, kTagResponseFinalClose);
}

// MARK: End of a response, end of the connection

void HTTPConnection::finishResponse(long tag) {
  // The last body piece may itself carry the final tag, in which case its count is still queued;
  // after a separate closing write the list may already be empty.
  if (!responseDataSizes_.empty()) responseDataSizes_.pop_front();
  if (httpResponse_) httpResponse_->connectionDidClose();
  if (tag == kTagResponseFinalClose) {
    releaseResponseState();
    socket_->disconnect();
    return;
  }
  // Must be decided before releaseResponseState, which replaces request_ and with it the version
  // and Connection field this depends on.
  bool die = shouldDie();
  releaseResponseState();
  if (die) {
    socket_->disconnect();
    return;
  }
  numHeaderLines_ = 0;
  sentResponseHeaders_ = false;
  // Set before the read starts, because startReadingRequest measures the next header's deadline
  // from this moment.
  awaitingRequestSince_.store(nowTicks(), std::memory_order_relaxed);
  startReadingRequest();
}

// HTTP/1.1 keeps the connection unless the client says "close"; HTTP/1.0 closes it unless the
// client says "keep-alive".
bool HTTPConnection::shouldDie() const {
  auto connection = request_.headerField("Connection");
  if (request_.version() == "HTTP/1.1") return connection && foundation::equalsIgnoringCase(*connection, "close");
  if (request_.version() == "HTTP/1.0")
    return !connection || !foundation::equalsIgnoringCase(*connection, "keep-alive");
  return false;
}

void HTTPConnection::releaseResponseState() {
  httpResponse_.reset();
  ranges_.reset();
  rangesHeaders_.clear();
  rangesBoundary_.clear();
  rangeIndex_ = 0;
  responseDataSizes_.clear();
  // A fresh request is needed because appendData adds to what is there, and the next header would
  // otherwise land behind the finished one.
  request_ = HTTPMessage::emptyRequest();
}

void HTTPConnection::connectionDidDisconnect(net::TcpConnection&, const net::SocketStatus&) {
  // Holds the connection through die(): an observer of the notification may release the last other
  // reference to it.
  auto self = shared_from_this();
  die();
}

void HTTPConnection::die() {
  if (dead_) return;
  // Set before the response and the observers are told, so that a call back into the connection
  // from either finds it dead and the notification is posted once.
  dead_ = true;
  if (httpResponse_) httpResponse_->connectionDidClose();
  httpResponse_.reset();
  foundation::NotificationCenter::defaultCenter().post("HTTPConnectionDidDie", shared_from_this());
}
