/*
 * Runs the HTTP server on the loopback interface and checks what clients receive: bodies, ranges,
 * refusals, keep-alive, limits and time-outs. The fixture's connection factory makes
 * TestConnection objects, which map a path to a kind of response and share content and a request
 * log with the test through Served. Requests come from the HTTP client or, where exact bytes,
 * pipelining or slow reading matter, from RawClient. Held-back responses are released by the test
 * through the connection that Served remembers. One test leaves the server out and drives a
 * connection over ScriptedSocket to see the time-out of each write.
 */
#include "app/localmedia/httpserver/HTTPServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/localmedia/httpserver/DecimalNumber.h"
#include "app/localmedia/httpserver/HTTPDataResponse.h"
#include "app/localmedia/httpserver/HTTPRedirectResponse.h"
#include "platform/foundation/ByteSource.h"
#include "platform/net/HttpClient.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
// Bounds a single wait, so that an answer that does not come fails the test instead of hanging it.
constexpr double kWaitSeconds = 5;

// i * 7 alone would repeat every 256 bytes and hide a piece sent from the wrong place. The i / 251
// term shifts the pattern along: byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
std::shared_ptr<const std::vector<uint8_t>> patternBytes(size_t size) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(size);
  for (size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// The range from `from` to `from + length` must lie inside `bytes`; nothing here checks it.
std::string slice(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t length) {
  return std::string(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

// A served item with its own headers, as the media server's items carry.
class TypedResponse : public HTTPDataResponse {
 public:
  using HTTPDataResponse::HTTPDataResponse;
  HTTPHeaderFields httpHeaders() const override {
    // The upper-case name checks that fields are matched in any case: a multipart answer has to
    // replace this type with its own, and a single range has to keep it.
    return {{"CONTENT-TYPE", "video/mp4"}, {"transferMode.dlna.org", "Streaming"}};
  }
};

// A body of unknown length, produced in two pieces.
class ChunkedResponse : public HTTPResponse {
 public:
  // The 0 is no real length: isChunked() tells the connection to frame the pieces as chunks.
  // RangeErrorOnlyWhereTheLengthIsReal relies on this 0 not being taken for an empty body.
  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  net::WriteData readDataOfLength(size_t length) override {
    if (offset_ >= 10) return {};
    // Callers must ask for at least 5 bytes. The word is chosen only by whether the offset is 0,
    // so each call has to take a whole word for the body to read "helloworld".
    size_t count = std::min<size_t>(length, 5);
    std::string text = offset_ == 0 ? "hello" : "world";
    offset_ += count;
    return net::WriteData::fromString(text.substr(0, count));
  }
  bool isDone() const override { return offset_ >= 10; }
  bool isChunked() const override { return true; }

 private:
  uint64_t offset_ = 0;
};

// A chunked body of many pieces, each as long as the connection asks for.
class LongChunkedResponse : public HTTPResponse {
 public:
  explicit LongChunkedResponse(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  net::WriteData readDataOfLength(size_t length) override {
    // The offset must not exceed the size, since the unsigned subtraction would wrap. The last
    // piece is whatever remains, after which isDone() holds.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(length, bytes_->size() - offset_));
    auto data = net::WriteData::copy(bytes_->data() + offset_, count);
    offset_ += count;
    return data;
  }
  bool isDone() const override { return offset_ >= bytes_->size(); }
  bool isChunked() const override { return true; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  uint64_t offset_ = 0;
};

// A header-only stand-in: chunked, no data, done at once.
class HeadOnlyResponse : public HTTPResponse {
 public:
  uint64_t contentLength() const override { return 0; }
  uint64_t offset() const override { return 0; }
  void setOffset(uint64_t) override {}
  net::WriteData readDataOfLength(size_t) override { return {}; }
  bool isDone() const override { return true; }
  bool isChunked() const override { return true; }
  HTTPHeaderFields httpHeaders() const override { return {{"X-Item", "1"}}; }
};

// Holds its headers back until released from another thread.
class DelayedResponse : public HTTPDataResponse {
 public:
  using HTTPDataResponse::HTTPDataResponse;
  bool delayResponseHeaders() const override { return !ready_; }
  // Atomic because the test sets it while the connection may be asking delayResponseHeaders().
  // Setting it wakes nobody: the test must then call responseHasAvailableData() on the connection.
  std::atomic<bool> ready_{false};
};

// Shared by the test and the connections of its server. The mutex covers the log and the two
// delayed members, which connections write while the test reads them; the content is put in place
// before the requests that need it. The connection is held weakly, so a lock() that gives null
// shows that the server has let it go.
struct Served {
  std::shared_ptr<const std::vector<uint8_t>> big = patternBytes(300000);
  std::shared_ptr<const std::vector<uint8_t>> small = patternBytes(1000);
  foundation::ByteSourcePtr file;
  foundation::ByteSourcePtr longFile;                       // set by the tests that serve it
  std::shared_ptr<const std::vector<uint8_t>> longChunked;  // the same
  std::mutex mutex;
  std::vector<std::string> requests;  // "METHOD uri"
  std::shared_ptr<DelayedResponse> delayed;
  std::weak_ptr<HTTPConnection> delayedConnection;
};

class TestConnection : public HTTPConnection {
 public:
  TestConnection(std::shared_ptr<net::TcpConnection> socket, HTTPConfig config, std::shared_ptr<Served> served)
      : HTTPConnection(std::move(socket), std::move(config)), served_(std::move(served)) {}

 protected:
  std::shared_ptr<HTTPResponse> httpResponseForMethod(const std::string& method,
                                                      const std::optional<std::string>& uri) override {
    std::lock_guard lock(served_->mutex);
    // Logged before the path is looked at, so unknown paths appear too. Requests refused before
    // this call leave no entry, which RefusesBadRequestsWithFixedAnswers uses to show that they
    // never got here.
    served_->requests.push_back(method + " " + uri.value_or("(none)"));
    std::string path = uri.value_or("");
    if (path == "/big") return std::make_shared<HTTPDataResponse>(served_->big);
    if (path == "/small") return std::make_shared<HTTPDataResponse>(served_->small);
    if (path == "/empty") return std::make_shared<HTTPDataResponse>(std::make_shared<const std::vector<uint8_t>>());
    if (path == "/typed") return std::make_shared<TypedResponse>(served_->small);
    if (path == "/file") return std::make_shared<HTTPDataResponse>(served_->file);
    if (path == "/longfile") return std::make_shared<HTTPDataResponse>(served_->longFile);
    if (path == "/chunked") return std::make_shared<ChunkedResponse>();
    if (path == "/longchunked") return std::make_shared<LongChunkedResponse>(served_->longChunked);
    if (path == "/head") return std::make_shared<HeadOnlyResponse>();
    if (path == "/redirect") return std::make_shared<HTTPRedirectResponse>("http://example.invalid/media");
    // Each request for this path replaces the remembered pair, so a test with several of them can
    // release only the last one.
    if (path == "/delayed") {
      served_->delayed = std::make_shared<DelayedResponse>(served_->small);
      served_->delayedConnection = std::static_pointer_cast<HTTPConnection>(shared_from_this());
      return served_->delayed;
    }
    // No response object means the path is unknown, and the client gets a 404.
    return nullptr;
  }

 private:
  std::shared_ptr<Served> served_;
};

// A plain client socket for what curl cannot send.
class RawClient {
 public:
  // A small receive buffer makes the client a slow reader: the server's writes fill it and wait.
  explicit RawClient(uint16_t port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Set before connecting, because the receive window offered to the server is settled when the
    // connection is made.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded, not reported as a test failure, since one test expects
    // the port to refuse it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
      // closed connection into an error return; the default SIGPIPE would end the whole test
      // process.
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  struct Answer {
    int status = 0;
    std::string statusLine;
    HTTPHeaderFields headers;
    std::string body;
  };

  // Reads one answer; a body is read by its Content-Length or chunked coding unless `head`.
  std::optional<Answer> readAnswer(bool head = false) {
    size_t end;
    // Bytes that arrive beyond this answer stay in buffer_ for the next call, which is what lets
    // pipelined answers be read one after another.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Answer answer;
    // The header text keeps the CRLF of its last line, so the loop below finds an end for every
    // line; the erase also drops the blank line and leaves buffer_ at the start of the body.
    std::string header = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    size_t lineEnd = header.find("\r\n");
    answer.statusLine = header.substr(0, lineEnd);
    // "HTTP/1.1 " is nine characters long, so the three digits start at index 9.
    answer.status = std::stoi(answer.statusLine.substr(9, 3));
    for (size_t pos = lineEnd + 2; pos < header.size();) {
      size_t next = header.find("\r\n", pos);
      std::string line = header.substr(pos, next - pos);
      size_t colon = line.find(':');
      // Skips the colon and one space, the form in which the server writes its fields.
      answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
      pos = next + 2;
    }
    // A HEAD answer states the length its GET would have, but no body follows; reading one would
    // run into the wait limit or swallow the next answer.
    if (head) return answer;
    if (answer.headers.count("Transfer-Encoding")) {
      while (true) {
        auto sizeLine = readLine();
        if (!sizeLine) return std::nullopt;
        // Chunk sizes are hexadecimal and leave out the CRLF after the data, hence size + 2. For
        // "5", "hello" is kept and seven bytes are erased. For the closing size 0 the two bytes
        // read are the final blank line, which is erased after the loop.
        size_t size = std::stoul(*sizeLine, nullptr, 16);
        if (!readExactly(size + 2)) return std::nullopt;
        if (size == 0) break;
        answer.body += buffer_.substr(0, size);
        buffer_.erase(0, size + 2);
      }
      buffer_.erase(0, 2);
      return answer;
    }
    // An answer without a length is taken to have no body; this client does not read on until the
    // connection closes.
    size_t length = answer.headers.count("Content-Length") ? std::stoul(answer.headers["Content-Length"]) : 0;
    if (!readExactly(length)) return std::nullopt;
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  // True when the server closes the connection (within the bound) without sending anything more.
  bool closedWithoutMoreBytes(double seconds = kWaitSeconds) {
    while (buffer_.empty()) {
      // A fill that fails may mean a time-out or the end of the connection, and only the end sets
      // eof_. A wait that merely runs out therefore gives false, as do bytes that arrive or were
      // already in the buffer.
      if (!fill(seconds)) return eof_;
    }
    return false;
  }

 private:
  bool fill(double seconds = kWaitSeconds) {
    pollfd descriptor{fd_, POLLIN, 0};
    // The limit applies to each wait for data, so an answer that comes in several pieces may take
    // longer than this in total.
    if (::poll(&descriptor, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A reset by the server counts as the end of the connection just as an orderly close does.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  bool readExactly(size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return false;
    }
    return true;
  }
  std::optional<std::string> readLine() {
    size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
  }

  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served_->file = foundation::ByteSource::fromFile(writeBigFile());
    server_ = HTTPServer::make();
    // The factory gets copies and no pointer to the fixture: the data stays alive as long as a
    // connection uses it. It also means that the time-outs are fixed here, so derived fixtures
    // must change theirs before calling this SetUp.
    auto served = served_;
    double readTimeout = headerReadTimeout_;
    double writeTimeout = writeTimeout_;
    server_->setConnectionFactory(
        [served, readTimeout, writeTimeout](std::shared_ptr<net::TcpConnection> socket, HTTPConfig config) {
          config.headerReadTimeoutSeconds = readTimeout;
          config.writeTimeoutSeconds = writeTimeout;
          return std::make_shared<TestConnection>(std::move(socket), std::move(config), served);
        });
    server_->setInterface("127.0.0.1");
    const net::SocketStatus started = server_->start();
    ASSERT_TRUE(started) << started.error;
    // The port is asked for only after the start, because a stopped server reports 0.
    port_ = server_->listeningPort();
    ASSERT_NE(port_, 0);
  }
  // Runs before the fixture's members are destroyed, so the server has stopped by the time the
  // temporary directory goes away.
  void TearDown() override { server_->stop(); }

  std::filesystem::path writeBigFile() {
    auto path = dir_ / "big.bin";
    testsupport::writeFile(path, std::string(served_->big->begin(), served_->big->end()));
    return path;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  net::HttpResponse curl(const std::string& method, const std::string& path, net::HttpHeaders headers = {}) {
    net::HttpRequest request(method, url(path));
    request.headers = std::move(headers);
    request.timeoutSeconds = kWaitSeconds;
    // The redirect test examines the 302 itself; following it would send the client off to the
    // target address.
    request.followRedirects = false;
    return net::HttpClient::send(request);
  }

  std::optional<RawClient::Answer> rawGet(RawClient& client, const std::string& request, bool head = false) {
    if (!client.send(request)) return std::nullopt;
    return client.readAnswer(head);
  }

  bool waitForConnections(size_t count, double seconds = peerlimits::seconds(peerlimits::kState)) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The server notices new and closed sockets in its own time, so the count is polled. A caller
    // may also pass a short time and expect false, to show that the count was not reached
    // meanwhile.
    while (server_->numberOfHTTPConnections() != count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  bool waitForRequests(size_t count) {
    // The count covers the whole test, because the log is never cleared. The lock is held only for
    // the look at the log and released before yielding, so that connections can add their entries.
    auto deadline = Clock::now() + std::chrono::duration<double>(kWaitSeconds);
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(served_->mutex);
        if (served_->requests.size() >= count) return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<Served> served_ = std::make_shared<Served>();
  // The server waits this long for the test's next request, counted from when its last write of
  // the answer before went into the socket, not from when the client has read it: a client that
  // still reads and checks megabytes of an answer is slow in a sanitizer build.
  double headerReadTimeout_ = testsupport::patience(std::chrono::duration<double>(5)).count();
  double writeTimeout_ = 2;
  std::shared_ptr<HTTPServer> server_;
  uint16_t port_ = 0;
};

std::string bodyText(const net::HttpResponse& response) {
  return response.bodyText();
}

// Bodies read for the socket: a file goes out as ranges of its open descriptor, never read into
// memory here; other sources give their bytes, and readDataOfLength always gives bytes.
TEST(HTTPDataResponseTest, FileBodiesGoToTheSocketAsRangesOfTheOpenFile) {
  testsupport::TempDir dir;
  auto bytes = patternBytes(1000);
  testsupport::writeFile(dir / "movie.bin", std::string(bytes->begin(), bytes->end()));
  auto file = foundation::ByteSource::fromFile(dir / "movie.bin");
  ASSERT_TRUE(file);
  ASSERT_GE(file->fileDescriptor(), 0);
  EXPECT_EQ(foundation::ByteSource::fromBytes(*bytes)->fileDescriptor(), -1);

  struct Case {
    uint64_t offset;
    size_t length;
    size_t expected;
  };
  // The second row asks for 300 bytes where 100 are left and gets 100. The last one starts at the
  // end: it yields an empty piece and leaves the offset alone, so the loop does not look at its
  // descriptor fields.
  const std::vector<Case> cases = {{0, 300, 300}, {900, 300, 100}, {999, 1, 1}, {1000, 10, 0}};
  HTTPDataResponse response(file);
  EXPECT_TRUE(response.bodyIsFileRanges());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    response.setOffset(c.offset);
    net::WriteData piece = response.readBodyOfLength(c.length);
    EXPECT_EQ(piece.size, c.expected);
    EXPECT_EQ(response.offset(), c.offset + c.expected);
    if (c.expected == 0) continue;
    // The piece must name the descriptor and the position while carrying no bytes of its own.
    EXPECT_EQ(piece.fd, file->fileDescriptor());
    EXPECT_EQ(piece.fileOffset, c.offset);
    EXPECT_EQ(piece.data, nullptr);
    EXPECT_TRUE(piece.owner) << "nothing keeps the file open while the range is written";
  }

  response.setOffset(900);
  net::WriteData read = response.readDataOfLength(300);
  EXPECT_FALSE(read.isFileRange());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data), read.size), slice(*bytes, 900, 100));

  HTTPDataResponse memory(foundation::ByteSource::fromBytes(*bytes));
  EXPECT_FALSE(memory.bodyIsFileRanges());
  EXPECT_FALSE(HTTPDataResponse(bytes).bodyIsFileRanges());
  memory.setOffset(10);
  net::WriteData fromMemory = memory.readBodyOfLength(20);
  EXPECT_FALSE(fromMemory.isFileRange());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fromMemory.data), fromMemory.size), slice(*bytes, 10, 20));
}

TEST_F(HTTPServerTest, ServesWholeBodiesWithCurl) {
  for (const std::string path : {"/big", "/file"}) {
    SCOPED_TRACE(path);
    auto response = curl("GET", path);
    ASSERT_TRUE(response.hasAnswer()) << (response.error ? response.error->message : "");
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.headers.value("Content-Length"), "300000");
    EXPECT_EQ(response.headers.value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(response.headers.value("Date").value_or("").ends_with(" GMT"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes; the other large
    // bodies are compared the same way.
    EXPECT_TRUE(response.body == *served_->big) << "the body's bytes differ";
  }
}

TEST_F(HTTPServerTest, AnswersRangesWithCurl) {
  const auto& bytes = *served_->small;
  struct Case {
    const char* range;
    int status;
    std::optional<std::string> contentRange;
    std::string body;
  };
  // A header that yields no usable ranges (an empty suffix, an overlap, an unknown unit) is
  // ignored: the whole body goes out with 200 and no Content-Range. A set that starts past the end
  // gets 416 with the real length after the slash and no body.
  const std::vector<Case> cases = {
      {"bytes=0-499", 206, "bytes 0-499/1000", slice(bytes, 0, 500)},
      {"bytes=-200", 206, "bytes 800-999/1000", slice(bytes, 800, 200)},
      {"bytes=900-", 206, "bytes 900-999/1000", slice(bytes, 900, 100)},
      {"bytes=5", 206, "bytes 5-5/1000", slice(bytes, 5, 1)},
      {"BYTES=0-10", 206, "bytes 0-10/1000", slice(bytes, 0, 11)},
      // A range past the end is cut to the end; one that starts past it asks for nothing (RFC 7233).
      {"bytes=1500-", 416, "bytes */1000", ""},
      {"bytes=1000-1200", 416, "bytes */1000", ""},
      {"bytes=0-1000", 206, "bytes 0-999/1000", slice(bytes, 0, 1000)},
      {"bytes=999-700000", 206, "bytes 999-999/1000", slice(bytes, 999, 1)},
      {"bytes=-1001", 206, "bytes 0-999/1000", slice(bytes, 0, 1000)},
      {"bytes=0-99,1500-", 206, "bytes 0-99/1000", slice(bytes, 0, 100)},
      {"bytes=-0", 200, std::nullopt, slice(bytes, 0, 1000)},
      {"bytes=0-99,50-149", 200, std::nullopt, slice(bytes, 0, 1000)},
      {"items=0-10", 200, std::nullopt, slice(bytes, 0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = curl("GET", "/small", {{"Range", c.range}});
    ASSERT_TRUE(response.hasAnswer());
    EXPECT_EQ(response.statusCode, c.status);
    // Both sides are optional, so a row with nullopt demands that the header be absent, not merely
    // empty.
    EXPECT_EQ(response.headers.value("Content-Range"), c.contentRange);
    EXPECT_EQ(response.headers.value("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(bodyText(response), c.body);
  }
}

TEST_F(HTTPServerTest, LargeRangesOfFilesArriveWhole) {
  auto response = curl("GET", "/file", {{"Range", "bytes=1000-250999"}});
  ASSERT_TRUE(response.hasAnswer());
  EXPECT_EQ(response.statusCode, 206);
  EXPECT_EQ(response.headers.value("Content-Range"), "bytes 1000-250999/300000");
  // Positions 1000 to 250999 are both included, which makes 250000 bytes.
  EXPECT_EQ(bodyText(response), slice(*served_->big, 1000, 250000));

  // A range of a file that runs past its end is cut to its end; one that starts past it is 416.
  auto last = curl("GET", "/file", {{"Range", "bytes=299999-400000"}});
  ASSERT_TRUE(last.hasAnswer());
  EXPECT_EQ(last.statusCode, 206);
  EXPECT_EQ(last.headers.value("Content-Range"), "bytes 299999-299999/300000");
  EXPECT_EQ(bodyText(last), slice(*served_->big, 299999, 1));
  auto beyond = curl("GET", "/file", {{"Range", "bytes=400000-"}});
  ASSERT_TRUE(beyond.hasAnswer());
  EXPECT_EQ(beyond.statusCode, 416);
  EXPECT_EQ(beyond.headers.value("Content-Range"), "bytes */300000");
}

// Splits a multipart/byteranges body into (Content-Range, bytes) parts.
std::vector<std::pair<std::string, std::string>> multipartParts(const std::string& body, const std::string& boundary) {
  std::vector<std::pair<std::string, std::string>> parts;
  // The line break before a boundary belongs to the delimiter, not to the part in front of it, so
  // the bytes of a part are compared without it. The body must therefore begin with a CRLF as
  // well.
  const std::string delimiter = "\r\n--" + boundary;
  size_t pos = 0;
  while (true) {
    EXPECT_EQ(body.compare(pos, delimiter.size(), delimiter), 0) << "at " << pos;
    pos += delimiter.size();
    // Two dashes after the delimiter mark the end of the body. Nothing may follow them, since
    // extra bytes would mean that the stated length and the parts disagree.
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
      return parts;
    }
    size_t headerEnd = body.find("\r\n\r\n", pos);
    // Starts two characters on, past the CRLF that ends the delimiter line, and stops before the
    // blank line.
    std::string header = body.substr(pos + 2, headerEnd - pos - 2);
    size_t next = body.find(delimiter, headerEnd + 4);
    if (headerEnd == std::string::npos || next == std::string::npos) {
      ADD_FAILURE() << "truncated multipart body";
      return parts;
    }
    parts.emplace_back(header, body.substr(headerEnd + 4, next - headerEnd - 4));
    // Left on the delimiter just found, which the next round checks again as the opening of the
    // following part or as the closing one.
    pos = next;
  }
}

// A file body goes out in large pieces with the next one queued behind: on one kept-alive
// connection, bodies of many pieces arrive exact, whole, as ranges that start and end inside
// pieces, and as multipart parts, each answer ending where its length says.
TEST_F(HTTPServerTest, FileBodiesOfManyPiecesArriveExact) {
  constexpr uint64_t kPiece = HTTPConnection::kFileRangePieceSize;
  // Two whole pieces more than may be queued at once, so that the connection has to queue further
  // ones as writes complete; the extra 777 bytes make the last piece a short one.
  const uint64_t size = (HTTPConnection::kFileRangePiecesQueued + 2) * kPiece + 777;
  auto bytes = patternBytes(size);
  testsupport::writeFile(dir_ / "long.bin", std::string(bytes->begin(), bytes->end()));
  served_->longFile = foundation::ByteSource::fromFile(dir_ / "long.bin");
  ASSERT_TRUE(served_->longFile);
  auto text = [](uint64_t value) { return std::to_string(value); };

  struct Case {
    std::string range;  // empty: none
    int status;
    uint64_t from;
    uint64_t length;
  };
  // The ranges are placed against the piece size: one crosses two piece borders, one starts just
  // past a border, one counts back from the end, and the last is the single byte at a border.
  // Lengths follow from inclusive ends, as in 2 * kPiece + 5 - 1000 + 1.
  const std::vector<Case> cases = {
      {"", 200, 0, size},
      {"bytes=1000-" + text(2 * kPiece + 5), 206, 1000, 2 * kPiece + 5 - 1000 + 1},
      {"bytes=" + text(kPiece + 1) + "-", 206, kPiece + 1, size - kPiece - 1},
      {"bytes=-" + text(kPiece + 3), 206, size - kPiece - 3, kPiece + 3},
      {"bytes=" + text(kPiece) + "-" + text(kPiece), 206, kPiece, 1},
  };
  RawClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string request = "GET /longfile HTTP/1.1\r\n" + (c.range.empty() ? "" : "Range: " + c.range + "\r\n") + "\r\n";
    auto answer = rawGet(client, request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body.size(), c.length);
    EXPECT_TRUE(answer->body == slice(*bytes, c.from, c.length)) << "the bytes differ";
  }

  // The ranges are asked for in reverse order and come back sorted by position. The part from 5 to
  // kPiece + 5 has kPiece + 1 bytes; the one from 2 * kPiece - 10 to 3 * kPiece + 10 has kPiece +
  // 21.
  auto multi = rawGet(client, "GET /longfile HTTP/1.1\r\nRange: bytes=" + text(2 * kPiece - 10) + "-" +
                                  text(3 * kPiece + 10) + ",5-" + text(kPiece + 5) + "\r\n\r\n");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  const std::string type = multi->headers["Content-Type"];
  auto parts = multipartParts(multi->body, type.substr(type.find('=') + 1));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].first, "Content-Range: bytes 5-" + text(kPiece + 5) + "/" + text(size));
  EXPECT_TRUE(parts[0].second == slice(*bytes, 5, kPiece + 1)) << "the first part's bytes differ";
  EXPECT_EQ(parts[1].first,
            "Content-Range: bytes " + text(2 * kPiece - 10) + "-" + text(3 * kPiece + 10) + "/" + text(size));
  EXPECT_TRUE(parts[1].second == slice(*bytes, 2 * kPiece - 10, kPiece + 21)) << "the second part's bytes differ";

  // Still in step: the next answer on the connection is whole and alone.
  auto next = rawGet(client, "GET /small HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, slice(*served_->small, 0, 4));
}

// The socket sends file bodies in full segments only while more of them is queued: the last bytes
// of each answer reach the client at once, not after the kernel's cork timer (200 ms a time).
// The median answer is judged, so that a few answers slowed by a loaded machine do not count.
TEST_F(HTTPServerTest, AnswersFromFilesEndWithoutDelay) {
  struct Case {
    const char* name;
    uint64_t length;
  };
  const std::vector<Case> cases = {{"short ranges", 1000}, {"ranges of more than a segment", 70001}};
  constexpr int kAnswers = 11;
  constexpr double kCorkSeconds = 0.2;
  RawClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> seconds;
    for (uint64_t at = 0; at < kAnswers; ++at) {
      // Each answer starts one byte later than the one before, so bytes left over from an earlier
      // answer would not match.
      const std::string range = std::to_string(at) + "-" + std::to_string(at + c.length - 1);
      const auto started = Clock::now();
      auto answer = rawGet(client, "GET /file HTTP/1.1\r\nRange: bytes=" + range + "\r\n\r\n");
      // The clock is stopped before the body is compared, which keeps the cost of the check out of
      // the measurement.
      seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      ASSERT_TRUE(answer);
      ASSERT_TRUE(answer->body == slice(*served_->big, at, c.length)) << "answer " << at;
    }
    // Puts the median at index 5 of the 11 times, so up to five slow answers do no harm. It has to
    // stay below 0.1 s, half the delay that a held-back last segment would add.
    std::nth_element(seconds.begin(), seconds.begin() + kAnswers / 2, seconds.end());
    EXPECT_LT(seconds[kAnswers / 2], kCorkSeconds / 2) << "the last bytes of the answers waited";
  }
}

TEST_F(HTTPServerTest, SeveralRangesMakeAMultipartBodyThatKeepsItsType) {
  const auto& bytes = *served_->small;
  for (const std::string path : {"/small", "/typed"}) {
    SCOPED_TRACE(path);
    // The suffix -10 means bytes 990 to 999 of 1000, and the parts come back by position, not in
    // the order asked.
    auto response = curl("GET", path, {{"Range", "bytes=200-299,0-99,-10"}});
    ASSERT_TRUE(response.hasAnswer());
    EXPECT_EQ(response.statusCode, 206);
    std::string type = response.headers.value("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    EXPECT_EQ(response.headers.value("Content-Length"), std::to_string(response.body.size()));
    auto parts = multipartParts(bodyText(response), type.substr(prefix.size()));
    ASSERT_EQ(parts.size(), 3u);
    // The header text of a part is compared whole, so a part carries its Content-Range and no
    // other field.
    EXPECT_EQ(parts[0], std::make_pair(std::string("Content-Range: bytes 0-99/1000"), slice(bytes, 0, 100)));
    EXPECT_EQ(parts[1], std::make_pair(std::string("Content-Range: bytes 200-299/1000"), slice(bytes, 200, 100)));
    EXPECT_EQ(parts[2], std::make_pair(std::string("Content-Range: bytes 990-999/1000"), slice(bytes, 990, 10)));
  }
  auto typed = curl("GET", "/typed", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(typed.headers.value("Content-Type"), "video/mp4") << "a single range keeps the item's type";
  EXPECT_EQ(typed.headers.value("transferMode.dlna.org"), "Streaming");
}

TEST_F(HTTPServerTest, TouchingRangesAreTwoParts) {
  // The ranges share no byte, so they are neither refused as an overlap nor merged into one.
  auto response = curl("GET", "/small", {{"Range", "bytes=0-99,100-199"}});
  ASSERT_TRUE(response.hasAnswer());
  EXPECT_EQ(response.statusCode, 206);
  std::string type = response.headers.value("Content-Type").value_or("");
  auto parts = multipartParts(bodyText(response), type.substr(type.find('=') + 1));
  EXPECT_EQ(parts.size(), 2u);
}

TEST_F(HTTPServerTest, RangeErrorOnlyWhereTheLengthIsReal) {
  struct Case {
    const char* method;
    const char* path;
    const char* range;
    int status;
    std::optional<std::string> contentRange;
  };
  const std::vector<Case> cases = {
      {"GET", "/small", "bytes=1000-", 416, "bytes */1000"}, {"GET", "/empty", "bytes=0-", 416, "bytes */0"},
      {"GET", "/nothing", "bytes=0-", 404, std::nullopt},    {"GET", "/chunked", "bytes=0-", 200, std::nullopt},
      {"GET", "/chunked", "bytes=10-", 200, std::nullopt},   {"GET", "/redirect", "bytes=0-", 302, std::nullopt},
      {"HEAD", "/head", "bytes=0-", 200, std::nullopt},
      // HEAD over a real length is answered as its GET would be.
      {"HEAD", "/small", "bytes=1000-", 416, "bytes */1000"},
      // A start past the end is refused as one at the end is, where the length is real.
      {"GET", "/small", "bytes=1500-", 416, "bytes */1000"},   {"HEAD", "/small", "bytes=1500-", 416, "bytes */1000"},
      {"GET", "/chunked", "bytes=1500-", 200, std::nullopt},   {"GET", "/redirect", "bytes=5-", 302, std::nullopt},
      {"HEAD", "/head", "bytes=1500-", 200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.range);
    // A client of its own for each row, because a 416 closes the connection.
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    auto answer = rawGet(client, std::string(c.method) + " " + c.path + " HTTP/1.1\r\nRange: " + c.range + "\r\n\r\n",
                         std::string(c.method) == "HEAD");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The field is counted before it is read: indexing the map would add a missing field as an
    // empty string, which differs from nullopt.
    EXPECT_EQ(answer->headers.count("Content-Range") ? std::optional(answer->headers["Content-Range"]) : std::nullopt,
              c.contentRange);
    if (c.status == 416) {
      EXPECT_EQ(answer->headers["Content-Length"], "0");
      EXPECT_EQ(answer->headers["Connection"], "close");
      EXPECT_TRUE(client.closedWithoutMoreBytes());
    }
  }
}

TEST_F(HTTPServerTest, RangeErrorCarriesTheItemsHeaders) {
  RawClient client(port_);
  auto answer = rawGet(client, "GET /typed HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 416);
  EXPECT_EQ(answer->headers["Content-Range"], "bytes */1000");
  EXPECT_EQ(answer->headers["transferMode.dlna.org"], "Streaming");
}

TEST_F(HTTPServerTest, HeadAnswersHeadersOnly) {
  RawClient client(port_);
  auto whole = rawGet(client, "HEAD /small HTTP/1.1\r\n\r\n", true);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->headers["Content-Length"], "1000");
  auto ranged = rawGet(client, "HEAD /small HTTP/1.1\r\nRange: bytes=0-499\r\n\r\n", true);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->headers["Content-Range"], "bytes 0-499/1000");
  // This response is chunked, so even the closing zero-size chunk would be a body. If it were
  // sent, the next answer on this connection would not begin with a status line.
  auto standIn = rawGet(client, "HEAD /head HTTP/1.1\r\n\r\n", true);
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->headers["Transfer-Encoding"], "chunked");
  EXPECT_EQ(standIn->headers["X-Item"], "1");
  // Nothing of a body was sent before the next answer: the pipeline stays in step.
  auto next = rawGet(client, "GET /small HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 206);
  EXPECT_EQ(next->body, slice(*served_->small, 0, 4));
}

TEST_F(HTTPServerTest, ChunkedAndRedirectAnswers) {
  auto chunked = curl("GET", "/chunked");
  ASSERT_TRUE(chunked.hasAnswer());
  EXPECT_EQ(chunked.headers.value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(bodyText(chunked), "helloworld");
  auto redirect = curl("GET", "/redirect");
  ASSERT_TRUE(redirect.hasAnswer());
  EXPECT_EQ(redirect.statusCode, 302);
  EXPECT_EQ(redirect.headers.value("Location"), "http://example.invalid/media");
  EXPECT_EQ(redirect.headers.value("Content-Length"), "0");
  // No response object exists for this path. The stated length of 0 tells a client on a kept-alive
  // connection that the answer is already complete.
  auto missing = curl("GET", "/nothing");
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_EQ(missing.headers.value("Content-Length"), "0");
}

TEST_F(HTTPServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  RawClient client(port_);
  // All four requests leave before any answer is read. The answers differ in size or status (10
  // bytes, 404, 300000 bytes, 1000 bytes), which makes a wrong order visible, and the 404 in the
  // middle must not end the connection.
  ASSERT_TRUE(
      client.send("GET /small HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n"
                  "GET /nothing HTTP/1.1\r\n\r\n"
                  "GET /big HTTP/1.1\r\n\r\n"
                  "GET /small HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto first = client.readAnswer();
  auto second = client.readAnswer();
  auto third = client.readAnswer();
  auto fourth = client.readAnswer();
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(first->body, slice(*served_->small, 0, 10));
  EXPECT_EQ(second->status, 404);
  EXPECT_TRUE(third->body == slice(*served_->big, 0, 300000));
  EXPECT_EQ(fourth->body.size(), 1000u);
  EXPECT_TRUE(client.closedWithoutMoreBytes()) << "Connection: close ends the connection";
}

TEST_F(HTTPServerTest, KeepAliveFollowsTheVersionAndConnectionHeader) {
  struct Case {
    const char* name;
    std::string request;
    bool keptAlive;
  };
  // A 1.1 connection stays open unless told to close; a 1.0 connection closes unless told to stay.
  // The header's value counts in any case. Refusing a version with 505 leaves the connection
  // usable.
  const std::vector<Case> cases = {
      {"1.1 plain", "GET /small HTTP/1.1\r\n\r\n", true},
      {"1.1 close", "GET /small HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"1.1 CLOSE", "GET /small HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", false},
      {"1.0 plain", "GET /small HTTP/1.0\r\n\r\n", false},
      {"1.0 keep-alive", "GET /small HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"1.0 keep-alive lower", "GET /small HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", true},
      {"2.0 version refused", "GET /small HTTP/2.0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    auto answer = rawGet(client, c.request);
    ASSERT_TRUE(answer);
    if (c.keptAlive) {
      // The second request is always a 1.1 one, so its success depends only on what the first left
      // behind.
      auto next = rawGet(client, "GET /small HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(next) << "the connection should still serve";
      EXPECT_EQ(next->status, 200);
    } else {
      EXPECT_TRUE(client.closedWithoutMoreBytes());
    }
  }
}

TEST_F(HTTPServerTest, RefusesBadRequestsWithFixedAnswers) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool closes;
  };
  // With "GET ", the version and the CRLF the line comes to 4 + 8101 + 11 = 8116 bytes, still
  // under the 8190 that HeaderLimitsCloseWithoutAReply shows to be accepted.
  const std::string longTarget = "/" + std::string(8100, 'a');
  // The 400 and 405 answers close the connection, while 404 and 505 leave it open. After a refused
  // POST the bytes behind the header are a body nobody reads: the "abc" would otherwise be taken
  // for the start of the next request. A GET may state a length of 0 but no other.
  const std::vector<Case> cases = {
      {"HTTP/2.0", "GET /small HTTP/2.0\r\n\r\n", 505, false},
      {"HTTP/0.9 style", "GET /small HTTP/0.9\r\n\r\n", 505, false},
      {"garbage", "HELLO\r\n\r\n", 400, true},
      {"obs-fold", "GET /small HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", 400, true},
      {"lower-case method", "get /small HTTP/1.1\r\n\r\n", 405, true},
      {"unknown method", "DELETE /small HTTP/1.1\r\n\r\n", 405, true},
      {"POST with length", "POST /small HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, true},
      {"POST chunked", "POST /small HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 405, true},
      {"POST without length", "POST /small HTTP/1.1\r\n\r\n", 400, true},
      {"POST letters", "POST /small HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, true},
      {"GET length 0", "GET /small HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 200, false},
      {"GET length 5", "GET /small HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 400, true},
      {"GET length letters", "GET /small HTTP/1.1\r\nContent-Length: five\r\n\r\n", 400, true},
      {"websocket upgrade", "GET /small HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n\r\n", 404,
       false},
      {"long target within the line limit", "GET " + longTarget + " HTTP/1.1\r\n\r\n", 404, false},
      {"header block over its bound",
       "GET /small HTTP/1.1\r\n" +
           [] {
             std::string lines;
             // Each line is 8007 bytes long and so within the limit for a single line; only the
             // ten together exceed the bound of the header. That case is answered with 400, unlike
             // a line that is too long.
             for (int i = 0; i < 10; ++i) lines += "X-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
             return lines;
           }() +
           "\r\n",
       400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port_);
    auto answer = rawGet(client, c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(answer->headers["Content-Length"], "0");
    }
    if (c.closes) {
      EXPECT_EQ(answer->headers["Connection"], "close");
      EXPECT_TRUE(client.closedWithoutMoreBytes());
    } else {
      auto next = rawGet(client, "GET /small HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200);
    }
  }
  std::lock_guard lock(served_->mutex);
  // The refused methods must not have been logged: they are answered before a response is looked
  // up. A lower-case "get" would fail this check as well.
  for (const auto& request : served_->requests) {
    EXPECT_TRUE(request.starts_with("GET ")) << request << " reached the handler";
  }
}

TEST_F(HTTPServerTest, HeaderLimitsCloseWithoutAReply) {
  // Short lines, so that their number alone decides. The limit lies between 99 and 100 header
  // lines, and crossing it closes the connection without the 400 that other bad headers get.
  auto headerLines = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
  };
  {
    SCOPED_TRACE("99 header lines");
    RawClient client(port_);
    auto answer = rawGet(client, "GET /small HTTP/1.1\r\n" + headerLines(99) + "\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  {
    SCOPED_TRACE("100 header lines");
    RawClient client(port_);
    client.send("GET /small HTTP/1.1\r\n" + headerLines(100) + "\r\n");
    EXPECT_TRUE(client.closedWithoutMoreBytes());
  }
  {
    SCOPED_TRACE("8190-byte line");
    RawClient client(port_);
    std::string line = "X-A: " + std::string(8190 - 7, 'a') + "\r\n";
    ASSERT_EQ(line.size(), 8190u);
    auto answer = rawGet(client, "GET /small HTTP/1.1\r\n" + line + "\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  {
    SCOPED_TRACE("8191-byte line");
    RawClient client(port_);
    std::string line = "X-A: " + std::string(8191 - 7, 'a') + "\r\n";
    client.send("GET /small HTTP/1.1\r\n" + line + "\r\n");
    EXPECT_TRUE(client.closedWithoutMoreBytes());
  }
}

TEST_F(HTTPServerTest, StopClosesEveryConnection) {
  RawClient first(port_);
  RawClient second(port_);
  ASSERT_TRUE(rawGet(first, "GET /small HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(rawGet(second, "GET /small HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(server_->numberOfHTTPConnections(), 2u);
  // The checks follow at once without waiting, so stop() must have emptied the list and given up
  // the port by the time it returns.
  server_->stop();
  EXPECT_FALSE(server_->isRunning());
  EXPECT_EQ(server_->listeningPort(), 0);
  EXPECT_EQ(server_->numberOfHTTPConnections(), 0u);
  EXPECT_TRUE(first.closedWithoutMoreBytes());
  EXPECT_TRUE(second.closedWithoutMoreBytes());
  RawClient refused(port_);
  EXPECT_FALSE(refused.connected());

  // The same server object can be started again and keeps its connection factory. The port is read
  // afresh, since it need not be the earlier one.
  ASSERT_TRUE(server_->start());
  uint16_t again = server_->listeningPort();
  EXPECT_NE(again, 0);
  RawClient client(again);
  auto answer = rawGet(client, "GET /small HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(HTTPServerTest, DeadConnectionsLeaveTheList) {
  {
    RawClient client(port_);
    ASSERT_TRUE(rawGet(client, "GET /small HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(server_->numberOfHTTPConnections(), 1u);
  }
  // Leaving the block closed the client's socket, but the server learns of it in its own time, so
  // the count is waited for.
  EXPECT_TRUE(waitForConnections(0));
}

TEST_F(HTTPServerTest, DelayedHeadersWaitForTheResponse) {
  RawClient client(port_);
  ASSERT_TRUE(client.send("GET /delayed HTTP/1.1\r\nRange: bytes=10-19\r\n\r\n"));
  EXPECT_TRUE(!client.closedWithoutMoreBytes(0.2)) << "nothing may be written before the response is ready";
  std::shared_ptr<DelayedResponse> delayed;
  std::shared_ptr<HTTPConnection> connection;
  {
    // The pair is copied under the lock, which is then released before the connection is called.
    // The strong references keep both objects alive for the calls below.
    std::lock_guard lock(served_->mutex);
    delayed = served_->delayed;
    connection = served_->delayedConnection.lock();
  }
  ASSERT_TRUE(delayed && connection);
  connection->responseHasAvailableData(nullptr);  // not the current response: ignored
  // The flag has to be set before the report: a report made while delayResponseHeaders() is still
  // true cannot release the headers.
  delayed->ready_ = true;
  connection->responseHasAvailableData(delayed.get());
  auto answer = client.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body, slice(*served_->small, 10, 10));
}

TEST_F(HTTPServerTest, DataReportedAfterTheLastPartWritesNothingMore) {
  // A relay keeps reporting downloaded data after the connection has sent every part.
  RawClient client(port_);
  // Two ranges, so the answer consists of several parts and the late reports come after the last
  // of them.
  ASSERT_TRUE(client.send("GET /delayed HTTP/1.1\r\nRange: bytes=0-9,100-109\r\n\r\n"));
  EXPECT_TRUE(!client.closedWithoutMoreBytes(0.2)) << "the headers wait for the response";
  std::shared_ptr<DelayedResponse> delayed;
  std::shared_ptr<HTTPConnection> connection;
  {
    std::lock_guard lock(served_->mutex);
    delayed = served_->delayed;
    connection = served_->delayedConnection.lock();
  }
  ASSERT_TRUE(delayed && connection);
  delayed->ready_ = true;
  connection->responseHasAvailableData(delayed.get());
  auto answer = client.readAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  // Both parts have been sent by now. If any of these reports wrote something, those bytes would
  // stand in front of the next answer and spoil it.
  for (int i = 0; i < 3; ++i) connection->responseHasAvailableData(delayed.get());

  auto next = rawGet(client, "GET /small HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(next) << "the connection must still answer cleanly";
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, std::string(served_->small->begin(), served_->small->end()));
}

class HTTPServerTimeoutTest : public HTTPServerTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which copies the value into the connection factory.
    headerReadTimeout_ = 0.2;
    HTTPServerTest::SetUp();
  }
};

TEST_F(HTTPServerTimeoutTest, IdleKeptAliveConnectionIsClosed) {
  RawClient client(port_);
  ASSERT_TRUE(rawGet(client, "GET /small HTTP/1.1\r\n\r\n"));
  auto start = Clock::now();
  EXPECT_TRUE(client.closedWithoutMoreBytes(kWaitSeconds));
  // The server counts its 0.2 s from its last write, while this clock starts only after the client
  // has read the answer. The measured time can therefore fall slightly short, hence 0.15.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.15);
}

TEST_F(HTTPServerTimeoutTest, SilentClientIsClosedWithoutAReply) {
  RawClient client(port_);
  // The request line is complete but the blank line that ends the header is missing, so the server
  // is still waiting when the deadline passes.
  ASSERT_TRUE(client.send("GET /small HTTP/1.1\r\n"));
  EXPECT_TRUE(client.closedWithoutMoreBytes(kWaitSeconds));
}

// One deadline covers the whole request header, from the accept or from the end of the previous
// answer: a client that sends a line now and then, each well within the deadline, is closed
// when the deadline passes.
TEST_F(HTTPServerTimeoutTest, TricklingHeaderIsClosedAtOneDeadline) {
  constexpr double kLineInterval = 0.05;
  constexpr int kMaxLines = 60;  // 3 s: fifteen deadlines
  for (bool keptAlive : {false, true}) {
    SCOPED_TRACE(keptAlive ? "after a kept-alive answer" : "fresh connection");
    RawClient client(port_);
    if (keptAlive) {
      ASSERT_TRUE(rawGet(client, "GET /small HTTP/1.1\r\n\r\n"));
    }
    const auto start = Clock::now();
    bool closed = !client.send("GET /small HTTP/1.1\r\n");
    for (int line = 0; !closed && line < kMaxLines; ++line) {
      // The check also serves as the pause between lines, since it waits up to 0.05 s for the
      // connection to end. A send that fails counts as closed too, because the server may close
      // just after the check.
      closed = client.closedWithoutMoreBytes(kLineInterval) || !client.send("X-" + std::to_string(line) + ": v\r\n");
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(closed) << "still open after " << took << " s of header lines";
    // One deadline closes it after 0.2 s; a deadline renewed by every line would never close it
    // within the 3 s of lines. The bound leaves room for a loaded machine in between.
    EXPECT_LT(took, 10 * headerReadTimeout_);
  }
}

// At the limit of open connections, a new client takes the place of the one that has waited
// longest for its request; one that is answering (here: an answer whose headers wait) stays.
TEST_F(HTTPServerTest, AtTheConnectionLimitANewClientReplacesTheLongestWaiting) {
  RawClient answering(port_);
  ASSERT_TRUE(answering.send("GET /delayed HTTP/1.1\r\n\r\n"));
  // Once its request has reached the handler the connection is no longer waiting for one, so it
  // cannot be chosen for replacement.
  ASSERT_TRUE(waitForRequests(1));
  std::vector<std::unique_ptr<RawClient>> idle;
  // Starts at 1 because the answering client already holds a place; after the loop the server is
  // exactly at its limit.
  for (size_t i = 1; i < HTTPServer::kMaxConnections; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected());
    // The order of accepts is the order of waiting.
    ASSERT_TRUE(waitForConnections(i + 1));
  }

  RawClient good(port_);
  auto answer = rawGet(good, "GET /small HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(answer) << "the new client was not answered";
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(idle.front()->closedWithoutMoreBytes()) << "the longest waiting connection stayed open";
  // The new client took over a place, so the count stays at the limit instead of growing past it.
  EXPECT_EQ(server_->numberOfHTTPConnections(), HTTPServer::kMaxConnections);
  // This client now has the longest wait behind it, yet only one place was needed, so it must
  // still be served.
  auto second = rawGet(*idle[1], "GET /small HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(second) << "a connection that waited less was closed";
  EXPECT_EQ(second->status, 200);

  std::shared_ptr<DelayedResponse> delayed;
  std::shared_ptr<HTTPConnection> connection;
  {
    std::lock_guard lock(served_->mutex);
    delayed = served_->delayed;
    connection = served_->delayedConnection.lock();
  }
  // The server's connection was held only weakly, so a null here would mean that it had been
  // dropped to make room.
  ASSERT_TRUE(delayed && connection) << "the answering connection was closed";
  delayed->ready_ = true;
  connection->responseHasAvailableData(delayed.get());
  auto delayedAnswer = answering.readAnswer();
  ASSERT_TRUE(delayedAnswer);
  EXPECT_EQ(delayedAnswer->status, 200);
}

TEST_F(HTTPServerTest, AtTheConnectionLimitWithEveryConnectionAnsweringANewClientIsClosed) {
  std::vector<std::unique_ptr<RawClient>> answering;
  for (size_t i = 0; i < HTTPServer::kMaxConnections; ++i) {
    answering.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(answering.back()->send("GET /delayed HTTP/1.1\r\n\r\n"));
  }
  // All requests must have arrived before the extra client connects. A connection still waiting
  // for its request could be replaced, and the new client would then be served.
  ASSERT_TRUE(waitForRequests(HTTPServer::kMaxConnections));
  RawClient refused(port_);
  refused.send("GET /small HTTP/1.1\r\n\r\n");
  // With no waiting connection to give up, the newcomer gets no answer at all, not even an error
  // status.
  EXPECT_TRUE(refused.closedWithoutMoreBytes());
  EXPECT_EQ(server_->numberOfHTTPConnections(), HTTPServer::kMaxConnections);
}

// A socket that hands out a scripted request line by line and completes every write at once,
// recording each write's time-out.
class ScriptedSocket : public net::TcpConnection {
 public:
  explicit ScriptedSocket(std::string input) : input_(std::move(input)) {}

  void setDelegate(std::weak_ptr<net::TcpConnectionDelegate> delegate, net::DeliveryQueue queue) override {
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
  }
  void readToDelimiter(std::string delimiter, double, size_t, long tag) override {
    // Hands out one line with its delimiter and removes it from the script. The time-out and the
    // length limit are ignored.
    const size_t at = input_.find(delimiter);
    if (at == std::string::npos) return;  // the script is done: the read waits for ever
    std::string line = input_.substr(0, at + delimiter.size());
    input_.erase(0, line.size());
    deliver([line, tag](net::TcpConnectionDelegate& delegate, net::TcpConnection& self) {
      delegate.connectionDidRead(self, line, tag);
    });
  }
  // The whole header at once, as the real socket hands out lines that arrived together.
  void readLines(std::string delimiter, double, size_t, long tag) override {
    // Gathers lines up to and including the first empty one, where a delimiter starts right at the
    // end of the line before. For "GET / HTTP/1.1" with two CRLFs the end moves to 16; the next
    // delimiter is found at 16, so the end becomes 18 and the loop stops. A second request in the
    // script would stay for the next read.
    size_t end = 0;
    for (size_t at; (at = input_.find(delimiter, end)) != std::string::npos;) {
      const bool empty = at == end;
      end = at + delimiter.size();
      if (empty) break;
    }
    if (end == 0) return;  // the script is done: the read waits for ever
    std::string lines = input_.substr(0, end);
    input_.erase(0, end);
    deliver([lines, tag](net::TcpConnectionDelegate& delegate, net::TcpConnection& self) {
      delegate.connectionDidRead(self, lines, tag);
    });
  }
  void readLength(size_t, double, long) override {}
  void write(net::WriteData, double timeoutSeconds, long tag) override {
    {
      // The write is recorded before its completion is delivered, so the list keeps the order in
      // which the connection made the writes. The lock is released before anyone is notified or
      // called.
      std::lock_guard lock(mutex_);
      writes_.push_back({tag, timeoutSeconds});
    }
    changed_.notify_all();
    deliver([tag](net::TcpConnectionDelegate& delegate, net::TcpConnection& self) {
      delegate.connectionDidWrite(self, tag);
    });
  }
  void disconnect() override {}
  void disconnectAfterWriting() override {}
  bool hasUnreadBytes() const override { return false; }
  std::string localAddress() const override { return "127.0.0.1"; }
  std::string remoteAddress() const override { return "127.0.0.1"; }
  uint16_t localPort() const override { return 80; }

  // The (tag, time-out) of every write, once a write with `tag` has been made.
  std::optional<std::vector<std::pair<long, double>>> writesUntil(long tag) {
    // Waits until the tag turns up and returns a copy taken under the lock, because writes may
    // still be added afterwards. Gives nullopt if the tag does not come in time.
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::duration<double>(kWaitSeconds), [&] {
      return std::ranges::any_of(writes_, [&](const auto& write) { return write.first == tag; });
    });
    if (!seen) return std::nullopt;
    return writes_;
  }

 private:
  template <class Call>
  void deliver(Call call) {
    // Calls go through the queue that came with the delegate, so setDelegate must be called before
    // any read or write. The captured self keeps the socket alive until the call runs; the
    // delegate is weak, so a call that arrives after the connection has gone does nothing.
    queue_([self = shared_from_this(), delegate = delegate_, call] {
      if (auto strong = delegate.lock()) call(*strong, *self);
    });
  }

  std::string input_;
  std::weak_ptr<net::TcpConnectionDelegate> delegate_;
  net::DeliveryQueue queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<long, double>> writes_;
};

// Only the writes that begin an answer have a time-out: whatever follows the header (body pieces,
// chunk framing, the parts of a multipart body, the last chunk) may wait for a paused reader.
TEST(HTTPConnectionTest, OnlyTheHeaderWriteOfAnAnswerHasATimeOut) {
  constexpr double kWriteTimeout = 7;
  struct Case {
    const char* name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"chunked", "GET /chunked HTTP/1.1\r\n\r\n"},
      {"several ranges", "GET /big HTTP/1.1\r\nRange: bytes=0-9,100-109\r\n\r\n"},
      {"one range", "GET /big HTTP/1.1\r\nRange: bytes=0-99999\r\n\r\n"},
      {"whole body", "GET /big HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = std::make_shared<ScriptedSocket>(c.request);
    HTTPConfig config;
    config.queue = dispatch::SerialQueue::make("HTTPConnection");
    config.writeTimeoutSeconds = kWriteTimeout;
    // Each case has fresh content. No file is set in it, so the cases may ask only for paths that
    // do without one.
    auto connection = std::make_shared<TestConnection>(socket, config, std::make_shared<Served>());
    connection->start();
    // This tag marks the last write of an answer, so the list holds all of its writes once the tag
    // has been seen.
    auto writes = socket->writesUntil(HTTPConnection::kTagResponseFinal);
    ASSERT_TRUE(writes) << "the answer did not end";
    // At least one write must follow the header, or the loop below would check nothing.
    ASSERT_GE(writes->size(), 2u);
    EXPECT_EQ(writes->front(), (std::pair<long, double>{HTTPConnection::kTagResponseHeader, kWriteTimeout}));
    for (size_t i = 1; i < writes->size(); ++i) {
      EXPECT_EQ((*writes)[i].second, 0) << "write " << i << " with tag " << (*writes)[i].first;
    }
    connection->stop();
    // Runs an empty task on the connection's queue and waits for it, so that work queued earlier
    // is finished before the next case starts.
    ASSERT_TRUE(config.queue->syncFor([] {}, kWaitSeconds));
  }
}

// A renderer that pauses stops reading for much longer than any write time-out: its stream keeps
// the connection, and the body arrives whole once it reads again.
class HTTPServerPausedReaderTest : public HTTPServerTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp copies it. At 0.2 s it is far shorter than the pause, so a
    // time-out on body writes would end the stream during the test.
    writeTimeout_ = 0.2;
    HTTPServerTest::SetUp();
  }
};

TEST_F(HTTPServerPausedReaderTest, PausedStreamKeepsItsConnection) {
  // The body has to be larger than what the socket buffers on both sides take in; otherwise the
  // server would have finished writing before the pause mattered.
  constexpr uint64_t kSize = 3 * HTTPConnection::kFileRangePieceSize + 12345;
  constexpr double kPause = 1.0;  // five write time-outs
  const auto bytes = patternBytes(kSize);
  testsupport::writeFile(dir_ / "long.bin", std::string(bytes->begin(), bytes->end()));
  served_->longFile = foundation::ByteSource::fromFile(dir_ / "long.bin");
  ASSERT_TRUE(served_->longFile);
  served_->longChunked = bytes;

  struct Case {
    const char* name;
    std::string request;
    std::string body;  // of a single-part answer; empty: two parts of the ranges below
  };
  // The two ranges meet at the middle without sharing a byte, so they remain two parts, and their
  // lengths half and kSize - half add up to the whole file.
  const uint64_t half = kSize / 2;
  const std::string ranges = "bytes=0-" + std::to_string(half - 1) + "," + std::to_string(half) + "-";
  const std::vector<Case> cases = {
      {"chunked body", "GET /longchunked HTTP/1.1\r\n\r\n", slice(*bytes, 0, kSize)},
      {"two ranges of a file", "GET /longfile HTTP/1.1\r\nRange: " + ranges + "\r\n\r\n", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The client of the previous case must have left the list, or it would be counted in the check
    // that the paused stream is still connected.
    ASSERT_TRUE(waitForConnections(0));
    RawClient client(port_, 4096);
    ASSERT_TRUE(client.send(c.request));
    // The log is not cleared between cases, so case i waits for i + 1 entries. Only then has the
    // server begun on this answer and the pause can be timed.
    ASSERT_TRUE(waitForRequests(i + 1));
    // Waits out the pause without reading anything. False is the good result: at no look during
    // that second was the list empty.
    EXPECT_FALSE(waitForConnections(0, kPause)) << "the paused stream lost its connection";
    auto answer = client.readAnswer();
    ASSERT_TRUE(answer) << "the answer did not arrive whole";
    if (!c.body.empty()) {
      EXPECT_TRUE(answer->body == c.body) << "the body differs";
      continue;
    }
    EXPECT_EQ(answer->status, 206);
    const std::string type = answer->headers["Content-Type"];
    auto parts = multipartParts(answer->body, type.substr(type.find("boundary=") + 9));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].second == slice(*bytes, 0, half));
    EXPECT_TRUE(parts[1].second == slice(*bytes, half, kSize - half));
  }
}

}  // namespace
