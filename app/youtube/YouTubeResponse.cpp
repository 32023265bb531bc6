/*
 * Relays one stream from its host to one connection of the local HTTP server. The constructor
 * fixes which bytes are wanted, startDownload asks the host for them, and the download handlers
 * fill a bounded queue of chunks, the slot, which readDataOfLength empties. The two sides share
 * their state under mutex_ and pace each other: a full slot pauses the download, and new data or a
 * decision wakes the connection. Headers wait until the host has answered, because a refusal
 * changes the status to 502. Calls to the connection and the task are made after the mutex is
 * released.
 */
#include "app/youtube/YouTubeResponse.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "app/localmedia/httpserver/ByteRange.h"
#include "app/localmedia/httpserver/PieceBuffers.h"
#include "app/services/AdvancedLogger.h"
#include "app/youtube/YouTubeSite.h"
#include "platform/foundation/Text.h"

namespace {

constexpr const char* kServerHeader = "iOS/8.2 UPnP/1.0 Kelo-Mobile/1.0";
constexpr const char* kContentFeatures = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr int kBadGateway = 502;

// "a=1;b=2;": every cookie followed by ";". Pairs that would break the header are left out.
std::string cookieHeader(const YouTubeAsset::Cookies& cookies) {
  std::string header;
  for (const auto& [name, value] : cookies) {
    // These characters would end the pair or the header line early. A name with "=" is left out
    // too, since it would be split at the wrong place; {"a": "1", "b;": "2"} gives "a=1;".
    auto unsafe = [](char c) { return c == ';' || c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || name.find('=') != std::string::npos || std::any_of(name.begin(), name.end(), unsafe) ||
        std::any_of(value.begin(), value.end(), unsafe)) {
      continue;
    }
    header += name + "=" + value + ";";
  }
  return header;
}

// The first position of a "Content-Range: bytes a-b/n" answer; absent when it is not one.
std::optional<uint64_t> contentRangeStart(const std::string& value) {
  std::string_view text = value;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  uint64_t start = 0;
  size_t digits = 0;
  // Reads at most 20 digits, the length of the largest 64-bit number. A longer number leaves a
  // digit where "-" must stand and is not accepted.
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 20; ++digits) {
    start = start * 10 + static_cast<uint64_t>(text[digits] - '0');
  }
  if (digits == 0 || digits >= text.size() || text[digits] != '-') return std::nullopt;
  return start;
}

}  // namespace

std::shared_ptr<YouTubeResponse> YouTubeResponse::make(const YouTubeAsset& asset, Request request,
                                                       net::HttpStreamClient& client) {
  // Copied first, because request is moved into the constructor and the log line below still needs
  // it.
  auto uri = request.uri;
  std::shared_ptr<YouTubeResponse> response(new YouTubeResponse(asset, std::move(request)));
  // The download starts here and not in the constructor: its handlers use weak_from_this, which
  // works only once a shared_ptr owns the object. A refused range needs no bytes from the host.
  if (response->framing_ != Framing::coreRefuses) response->startDownload(client);
  advancedLogger.info("{} init. video id: {}, stream url: {}, request url: {}", response->describe(), response->id_,
                      response->streamUrl_.absoluteString(), uri.value_or("unknown"));
  return response;
}

YouTubeResponse::YouTubeResponse(const YouTubeAsset& asset, Request request)
    : id_(asset.id()),
      streamUrl_(asset.streamingUrl()),
      fileSize_(asset.contentLength()),
      cookie_(asset.cookie()),
      rangeHeader_(std::move(request.range)),
      connection_(std::move(request.connection)) {
  // A length of 0 means unknown. No range can be worked out against it, so the range header is
  // ignored and the stream is sent from its beginning.
  if (fileSize_ == 0) {
    framing_ = Framing::unknownLength;
    return;
  }
  end_ = fileSize_;
  if (!rangeHeader_) return;
  // Mirrors the core: a range it refuses is its 416, a header its parser refuses is answered with
  // the whole stream, several ranges with one multipart body.
  if (rangeRequestRefused(*rangeHeader_, fileSize_)) {
    framing_ = Framing::coreRefuses;
    return;
  }
  if (auto ranges = parseRangeRequest(*rangeHeader_, fileSize_)) {
    // One span covers all the ranges, so one request to the host is enough. "bytes=0-99,200-299"
    // gives start_ 0 and end_ 300; end_ is exclusive. The gap from 100 to 199 is downloaded too
    // and dropped when the core moves its offset past it.
    start_ = ranges->front().location;
    end_ = ranges->back().end();
    multipart_ = ranges->size() > 1;
    upstreamRange_ = true;
  }
  offset_ = start_;
  slotPosition_ = start_;
}

YouTubeResponse::~YouTubeResponse() {
  if (task_) task_->cancel();
  advancedLogger.info("{} deinit. video id: {}", describe(), id_);
}

std::string YouTubeResponse::describe() const {
  return fmt::format("<YouTubeResponse: {}>", fmt::ptr(this));
}

void YouTubeResponse::startDownload(net::HttpStreamClient& client) {
  net::HttpRequest request("GET", streamUrl_);
  request.timeoutSeconds = kDownloadTimeoutSeconds;
  if (cookie_ && !cookie_->empty()) {
    // The site's session cookies belong to its own domain and its subdomains, nowhere else.
    auto domain = youtubesite::cookieDomain();
    auto header = cookieHeader(*cookie_);
    // The host is checked as well as the cookies, so a stream on another domain is requested
    // without them.
    if (youtubesite::hostInDomain(streamUrl_.host(), domain) && !header.empty()) request.headers.set("Cookie", header);
  }
  // The header's last position is inclusive: a span from 100 to 200 is asked for as
  // "bytes=100-199".
  if (upstreamRange_) request.headers.set("Range", fmt::format("bytes={}-{}", start_, end_ - 1));

  // The handlers hold the response weakly, so a running download does not keep it alive. Once it
  // is gone they answer false or stop.
  std::weak_ptr<YouTubeResponse> weak = weak_from_this();
  net::HttpStreamHandlers handlers;
  handlers.response = [weak](int status, const net::HttpHeaders& headers) {
    auto self = weak.lock();
    return self && self->didReceiveResponse(status, headers);
  };
  handlers.data = [weak](std::span<const uint8_t> piece) {
    auto self = weak.lock();
    return self ? self->didReceiveData(piece) : net::HttpStreamTake::stop;
  };
  handlers.completion = [weak](std::optional<net::TransportError> error) {
    if (auto self = weak.lock()) self->didComplete(error);
  };
  task_ = client.start(std::move(request), std::move(handlers));
}

bool YouTubeResponse::didReceiveResponse(int statusCode, const net::HttpHeaders& headers) {
  // A 206 must begin exactly where the span begins, or every later byte would be sent at the wrong
  // position. Without a range of our own, only one that starts at 0 is accepted.
  auto expectedStart = upstreamRange_ ? start_ : 0;
  bool accepted = false;
  uint64_t position = 0;
  if (statusCode == 206) {
    auto contentRange = headers.value("Content-Range");
    auto answeredStart = contentRange ? contentRangeStart(*contentRange) : std::nullopt;
    accepted = answeredStart && *answeredStart == expectedStart;
    position = expectedStart;
  } else if (statusCode == 200) {
    // The whole stream: the bytes before the span are dropped as they arrive.
    accepted = true;
  }
  auto type = headers.value("Content-Type");
  // A text type is an error or sign-in page and not a video, so it is refused even with status
  // 200.
  if (type && foundation::startsWithIgnoringCase(*type, "text/")) accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    answer_ = accepted ? Answer::accepted : Answer::refused;
    downloadPosition_ = position;
    // Keeps the larger value, because a read may already have moved the target beyond start_.
    skipTo_ = std::max(skipTo_, start_);
  }
  if (!accepted) {
    advancedLogger.error("{} stream host refused. video id: {}, status: {}", describe(), id_, statusCode);
  }
  notifyConnection();
  return accepted;
}

net::HttpStreamTake YouTubeResponse::didReceiveData(std::span<const uint8_t> piece) {
  bool wasEmpty = false;
  bool all = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || receivedAll_) return net::HttpStreamTake::stop;
    // Checked before the piece is counted: a paused piece leaves downloadPosition_ untouched and
    // must be delivered again after the resume. A piece taken just below the limit may carry the
    // slot past kSlotCapacity.
    if (slotBytes_ >= kSlotCapacity) {
      paused_ = true;
      return net::HttpStreamTake::pause;
    }
    uint64_t position = downloadPosition_;
    downloadPosition_ += piece.size();
    // For a span of 100 to 200 and a host that sends the whole stream, a first piece of 150 bytes
    // loses its first 100 and the remaining 50 are stored from position 100. A second piece of 150
    // is cut to 50, and the span is complete.
    if (position < skipTo_) {
      auto skipped = static_cast<size_t>(std::min<uint64_t>(skipTo_ - position, piece.size()));
      piece = piece.subspan(skipped);
      position += skipped;
    }
    if (framing_ == Framing::span) {
      uint64_t wanted = position < end_ ? end_ - position : 0;
      if (piece.size() > wanted) piece = piece.first(static_cast<size_t>(wanted));
      all = downloadPosition_ >= end_;
    }
    if (!piece.empty()) {
      wasEmpty = slotBytes_ == 0;
      // Bytes skipped while the slot was empty were never in it: the slot starts at this piece.
      if (wasEmpty) slotPosition_ = position;
      slotBytes_ += piece.size();
      receivedBytes_ += piece.size();
      // Appended behind what was already handed out: the bytes of a slice never change.
      while (!piece.empty()) {
        // A new chunk is taken only when the last one is full, so every chunk but the last is
        // full. dropFromSlotLocked relies on this.
        if (slot_.empty() || slot_.back().filled == PieceBuffers::kBufferSize) {
          slot_.push_back({PieceBuffers::shared().take(PieceBuffers::kBufferSize), 0});
        }
        auto& tail = slot_.back();
        size_t take = std::min(piece.size(), PieceBuffers::kBufferSize - tail.filled);
        std::memcpy(tail.buffer.get() + tail.filled, piece.data(), take);
        tail.filled += take;
        piece = piece.subspan(take);
      }
    }
    receivedAll_ = all;
    if (framing_ == Framing::span && end_ > start_) {
      // Logs once for each tenth: 350 of 1000 bytes gives 3, printed as 30. Skipped bytes are not
      // counted.
      int tenth = static_cast<int>(receivedBytes_ * 10 / (end_ - start_));
      if (tenth != loggedTenth_) {
        loggedTenth_ = tenth;
        advancedLogger.debug("{} did receive. video id: {}, percentage: {}", describe(), id_, tenth * 10.0);
      }
    }
  }
  // Only the step from empty to filled wakes the connection. notifyConnection takes the mutex
  // itself, so it has to be called after the block above.
  if (wasEmpty) notifyConnection();
  // Everything the core will ask for is here: the rest of the host's body is not wanted.
  return all ? net::HttpStreamTake::stop : net::HttpStreamTake::accepted;
}

void YouTubeResponse::didComplete(const std::optional<net::TransportError>& error) {
  {
    std::lock_guard lock(mutex_);
    completed_ = true;
    // A transfer that ends before any answer counts as refused, which releases the delayed headers
    // as a 502.
    if (answer_ == Answer::waiting) answer_ = Answer::refused;
    // An error that arrives after the span is complete or after a cancellation is ignored, since
    // stopping the download may itself end in one.
    if (!receivedAll_ && !cancelled_) error_ = error;
  }
  if (error && error->kind != net::TransportError::Kind::cancelled) {
    advancedLogger.info("{} did download data. video id: {}, error: {}", describe(), id_, error->message);
  }
  notifyConnection();
}

void YouTubeResponse::notifyConnection() {
  std::shared_ptr<HTTPConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // The strong pointer keeps the connection alive for the call, which is made without the mutex
    // because the connection may call back into this response.
    connection = connection_.lock();
  }
  if (connection) connection->responseHasAvailableData(this);
}

// Moves the read position forward by up to count bytes; the caller must hold mutex_. It serves
// both to discard a gap and to mark bytes as handed out. If the slot holds fewer bytes, it stops
// early and slotPosition_ shows how far it got.
void YouTubeResponse::dropFromSlotLocked(uint64_t count) {
  while (count > 0 && !slot_.empty()) {
    size_t left = slot_.front().filled - slotFrontRead_;
    if (left == 0) break;  // the tail chunk, handed out up to what has arrived
    size_t dropped = static_cast<size_t>(std::min<uint64_t>(left, count));
    slotFrontRead_ += dropped;
    slotBytes_ -= dropped;
    slotPosition_ += dropped;
    count -= dropped;
    // A full chunk that has been handed out whole leaves; the tail chunk stays while it fills.
    if (slotFrontRead_ == slot_.front().filled &&
        (slot_.size() > 1 || slot_.front().filled == PieceBuffers::kBufferSize)) {
      slot_.pop_front();
      slotFrontRead_ = 0;
    }
  }
}

// Gives the core the next bytes at offset_. An empty result with isDone_ still false means that
// nothing has arrived yet, and didReceiveData or didComplete will wake the connection.
net::WriteData YouTubeResponse::readDataOfLength(size_t length) {
  std::shared_ptr<HTTPConnection> abortOn;
  bool resume = false;
  net::WriteData data;
  {
    std::lock_guard lock(mutex_);
    if (framing_ == Framing::coreRefuses || answer_ == Answer::refused || cancelled_) {
      isDone_ = true;
      return {};
    }
    if (framing_ == Framing::span) {
      if (offset_ < slotPosition_) {
        // Only a core that goes back in the body gets here; the stream cannot go back.
        isDone_ = true;
        abortOn = connection_.lock();
      } else {
        dropFromSlotLocked(offset_ - slotPosition_);
        // The gap reaches beyond what has arrived, so the download handler must drop the rest of
        // it.
        if (offset_ > slotPosition_) skipTo_ = std::max(skipTo_, offset_);
      }
    }
    if (!abortOn && slotBytes_ == 0 && completed_) {
      isDone_ = true;
      // A span is complete when its last byte was sent, a stream of unknown length when it ended
      // without an error. Otherwise the connection is aborted, so that the renderer does not take
      // a cut stream for a whole one.
      bool complete = framing_ == Framing::span ? offset_ >= end_ : !error_;
      if (!complete) abortOn = connection_.lock();
    } else if (!abortOn && slotBytes_ > 0) {
      size_t count = std::min(length, slotBytes_);
      if (framing_ == Framing::span) count = static_cast<size_t>(std::min<uint64_t>(count, end_ - offset_));
      // One slice of the front chunk at a time: no copy, and the core asks again for the rest.
      auto& front = slot_.front();
      count = std::min(count, front.filled - slotFrontRead_);
      // Taken before the drop below, which moves slotFrontRead_ and may remove the front chunk.
      // The result carries the buffer along with the pointer, so its bytes outlive the chunk's
      // place in the slot.
      data = net::WriteData{front.buffer, front.buffer.get() + slotFrontRead_, count};
      dropFromSlotLocked(count);
      offset_ += count;
      if (framing_ == Framing::span) {
        isDone_ = offset_ >= end_;
      } else {
        // After an error this stays false even for the last bytes, so the core reads once more and
        // reaches the abort above.
        isDone_ = completed_ && slotBytes_ == 0 && !error_;
      }
    }
    // Resuming only below half the capacity keeps the download from stopping and starting at each
    // read.
    if (paused_ && slotBytes_ < kSlotCapacity / 2) {
      paused_ = false;
      resume = true;
    }
  }
  if (resume && task_) task_->resume();
  if (abortOn) {
    advancedLogger.info("{} stream ended early. video id: {}, sent: {}", describe(), id_, offset_ - start_);
    abortOn->responseDidAbort(this);
  } else if (isDone_ && framing_ == Framing::span && data.size > 0) {
    advancedLogger.info("{} did sent all data. video id: {}, length: {}", describe(), id_, end_ - start_);
  }
  return data;
}

bool YouTubeResponse::delayResponseHeaders() const {
  if (framing_ == Framing::coreRefuses) return false;
  std::lock_guard lock(mutex_);
  // The status is not known until the host has answered. A cancelled response no longer waits.
  return answer_ == Answer::waiting && !cancelled_;
}

std::optional<int> YouTubeResponse::status() const {
  if (framing_ == Framing::coreRefuses) return 206;
  std::lock_guard lock(mutex_);
  if (answer_ == Answer::refused) return kBadGateway;
  // A known length gives 206 even when no range was asked for; Content-Range then covers the whole
  // stream.
  return framing_ == Framing::unknownLength ? 200 : 206;
}

bool YouTubeResponse::isChunked() const {
  if (framing_ == Framing::unknownLength) return true;
  if (framing_ == Framing::coreRefuses) return false;
  std::lock_guard lock(mutex_);
  // A refused answer has no length to announce. It is sent chunked, and readDataOfLength ends it
  // at once with an empty body.
  return answer_ == Answer::refused;
}

HTTPHeaderFields YouTubeResponse::httpHeaders() const {
  if (framing_ == Framing::coreRefuses) return {};
  {
    std::lock_guard lock(mutex_);
    if (answer_ == Answer::refused) return {};
  }
  HTTPHeaderFields headers{{"Content-Type", "video/mp4"},
                           {"TRANSFERMODE.DLNA.ORG", "Streaming"},
                           {"Server", kServerHeader},
                           {"CONTENTFEATURES.DLNA.ORG", kContentFeatures}};
  // A multipart body and a chunked one have the core's framing only.
  if (framing_ == Framing::span && !multipart_) {
    // With start_ 100, end_ 200 and a size of 1000 this reads "bytes 100-199/1000", and the length
    // is 100.
    headers["Content-Range"] = fmt::format("bytes {}-{}/{}", start_, end_ - 1, fileSize_);
    headers["Content-Length"] = std::to_string(end_ - start_);
  }
  return headers;
}

void YouTubeResponse::connectionDidClose() {
  advancedLogger.info("{} connection did close. video id: {}", describe(), id_);
  cancel();
}

void YouTubeResponse::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Forgetting the connection stops later notifications from reaching it. Only the first call
    // gets this far, so closing the connection and cancelling may both happen.
    connection_.reset();
    slot_.clear();
    slotBytes_ = 0;
  }
  // Called without the mutex, because the download handlers take it. Once they see cancelled_,
  // they refuse further data.
  if (task_) task_->cancel();
  advancedLogger.info("{} cancel. video id: {}", describe(), id_);
}
