#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/localmedia/httpserver/HTTPConnection.h"
#include "app/localmedia/httpserver/HTTPResponse.h"
#include "app/youtube/YouTubeAsset.h"
#include "platform/net/HttpStream.h"

// The local HTTP server's answer to a GET of a served video-site item: relays the site's stream to
// the renderer as it downloads, with the renderer's byte range and the user's site cookies. Every
// GET makes its own response and its own download.
//
// The answer is framed as the server core frames any body of the stream's size: the core reads
// the "Range" header with its own parser against that size, and the relay downloads exactly the
// span the core will ask for. The status line waits (delayed headers) until the stream host has
// answered: a host that fails, answers with an error page or with another range than asked gives
// 502 with no body, so nothing but video is ever relayed as video. Then the answer is 206 with a
// "Content-Range" (also without a "Range" header), or, for a stream of unknown size (0), 200
// with a chunked body of whatever the host sends. A download that ends early closes the
// connection after the bytes already sent.
//
// Threads: the core calls every member on its one connection queue; nothing here waits there.
// The download's callbacks run on the stream client's thread; they hand pieces over through a
// slot of at most kSlotCapacity bytes and pause the download while it is full, so memory stays
// bounded however slowly the renderer reads. The two sides meet only under `mutex_`.
class YouTubeResponse : public HTTPResponse, public std::enable_shared_from_this<YouTubeResponse> {
 public:
  // Room for eight of the connection's pieces: a download that pauses each time the renderer
  // takes one spends more on waking the transfer loop than on the bytes.
  static constexpr size_t kSlotCapacity = 8 * HTTPConnection::kResponsePieceSize;
  // Connecting, and any stretch without data while the renderer is reading.
  static constexpr double kDownloadTimeoutSeconds = 60.0;

  // The request being answered.
  struct Request {
    std::weak_ptr<HTTPConnection> connection;
    std::optional<std::string> range;  // its "Range" header
    std::optional<std::string> uri;    // its target, for the log
  };

  // Starts the download at once. Called on the connection queue.
  static std::shared_ptr<YouTubeResponse> make(const YouTubeAsset& asset, Request request,
                                               net::HttpStreamClient& client = net::HttpStreamClient::shared());
  ~YouTubeResponse() override;
  YouTubeResponse(const YouTubeResponse&) = delete;
  YouTubeResponse& operator=(const YouTubeResponse&) = delete;

  uint64_t contentLength() const override { return fileSize_; }
  uint64_t offset() const override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  // What has arrived, up to `length`; empty when nothing has (the download then calls
  // `responseHasAvailableData` when it has).
  net::WriteData readDataOfLength(size_t length) override;
  bool isDone() const override { return isDone_; }
  bool delayResponseHeaders() const override;
  std::optional<int> status() const override;
  HTTPHeaderFields httpHeaders() const override;
  bool isChunked() const override;
  // Cancels the download; later reads give nothing.
  void connectionDidClose() override;

  std::string describe() const;

 private:
  enum class Answer { waiting, accepted, refused };
  enum class Framing {
    span,             // [start_, end_) of a stream of known size
    unknownLength,    // a stream of size 0: whatever arrives, chunked
    coreRefuses,      // the core answers 416 itself; nothing is downloaded
  };

  YouTubeResponse(const YouTubeAsset& asset, Request request);
  void startDownload(net::HttpStreamClient& client);
  void cancel();

  // Download side, on the stream client's thread.
  bool didReceiveResponse(int statusCode, const net::HttpHeaders& headers);
  net::HttpStreamTake didReceiveData(std::span<const uint8_t> piece);
  void didComplete(const std::optional<net::TransportError>& error);
  void notifyConnection();

  size_t slotBytesLocked() const { return slotBytes_; }
  void dropFromSlotLocked(uint64_t count);

  const std::string id_;
  const foundation::Url streamUrl_;
  const uint64_t fileSize_;
  const std::optional<YouTubeAsset::Cookies> cookie_;
  const std::optional<std::string> rangeHeader_;
  Framing framing_ = Framing::span;
  uint64_t start_ = 0;  // the span the core will ask for
  uint64_t end_ = 0;
  bool multipart_ = false;
  bool upstreamRange_ = false;  // the host is asked for [start_, end_)

  // Connection queue only.
  uint64_t offset_ = 0;
  bool isDone_ = false;
  std::optional<net::HttpStreamTask> task_;

  mutable std::mutex mutex_;
  std::weak_ptr<HTTPConnection> connection_;
  Answer answer_ = Answer::waiting;
  // Downloaded bytes in pooled buffers, filled in order; a read hands out a slice of the front
  // buffer by reference (the buffer goes back to the pool when the socket has written it).
  struct Chunk {
    std::shared_ptr<uint8_t[]> buffer;
    size_t filled = 0;
  };
  std::deque<Chunk> slot_;
  size_t slotFrontRead_ = 0;      // bytes of the front chunk already handed out
  size_t slotBytes_ = 0;          // unread bytes in the slot
  uint64_t slotPosition_ = 0;     // stream position of the first unread byte
  uint64_t downloadPosition_ = 0; // stream position of the next downloaded byte
  uint64_t skipTo_ = 0;           // downloaded bytes before this position are dropped
  bool paused_ = false;
  bool receivedAll_ = false;
  bool completed_ = false;
  bool cancelled_ = false;
  std::optional<net::TransportError> error_;
  uint64_t receivedBytes_ = 0;
  int loggedTenth_ = -1;
};
