#include "app/youtube/YouTubeResponse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/URLHelper.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "platform/net/HttpClient.h"
#include "tests/support/FakeStreamHost.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::FakeStreamHost;

constexpr uint64_t kStreamSize = 10000000;
constexpr int kSocketTimeoutMs = 5000;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A renderer that reads when the test says so: the answer's head, then body bytes.
class RawRenderer {
 public:
  explicit RawRenderer(const std::string& port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 64 * 1024;  // a renderer's modest receive buffer makes back-pressure show early
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawRenderer() { close(); }
  RawRenderer(const RawRenderer&) = delete;
  RawRenderer& operator=(const RawRenderer&) = delete;

  bool get(const std::string& path, const std::string& extra = "") {
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Status and lower-case headers; the rest stays buffered as body.
  std::optional<std::pair<int, std::map<std::string, std::string>>> readHead() {
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    auto end = buffer_.find("\r\n\r\n");
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::map<std::string, std::string> headers;
    size_t at = head.find("\r\n");
    int status = std::stoi(head.substr(9, 3));
    while (at != std::string::npos) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      at = next;
      auto colon = line.find(':');
      if (colon != std::string::npos)
        headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::make_pair(status, headers);
  }

  // Reads body bytes until `count` have come or the connection ends; checks each against the
  // stream from `position`. Returns the count read.
  uint64_t readBody(uint64_t count, uint64_t position, bool& matches) {
    uint64_t done = 0;
    matches = true;
    auto take = [&](std::string_view piece) {
      if (FakeStreamHost::firstMismatch(piece, position + done)) matches = false;
      done += piece.size();
    };
    size_t first = static_cast<size_t>(std::min<uint64_t>(count, buffer_.size()));
    take(std::string_view(buffer_).substr(0, first));
    buffer_.erase(0, first);
    std::vector<char> piece(1 << 16);
    while (done < count) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, kSocketTimeoutMs) != 1) break;
      ssize_t n = ::recv(fd_, piece.data(), std::min<uint64_t>(piece.size(), count - done), 0);
      if (n <= 0) break;
      take(std::string_view(piece.data(), static_cast<size_t>(n)));
    }
    return done;
  }

  // True when the server closes the connection within the limit.
  bool closedByServer() {
    char scratch[4096];
    for (;;) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, kSocketTimeoutMs) != 1) return false;
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, kSocketTimeoutMs) != 1) return false;
    char piece[65536];
    ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Waits (bounded) until `value()` has not changed for a while; returns the settled value.
template <typename F>
uint64_t settled(F value) {
  auto last = value();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    auto now = value();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The app's server on loopback relaying a stand-in stream host, fetched by libcurl.
class YouTubeResponseTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    URLHelper::clearServedItems();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{"youtube.cookieDomain", "127.0.0.1"}});
    LocalHTTPServer::shared().startServer();
    ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
    port_ = LocalHTTPServer::shared().port();
  }
  void TearDown() override {
    LocalHTTPServer::shared().stopServer();
    URLHelper::clearServedItems();
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }

  // Registers an item of `size` bytes on `host` and gives its served path.
  std::string serve(const FakeStreamHost& host, uint64_t size, std::optional<YouTubeAsset::Cookies> cookie = {}) {
    auto asset = std::make_shared<YouTubeAsset>("vid", *foundation::Url::parse(host.url()), size);
    asset->setCookie(std::move(cookie));
    return URLHelper::registerServedItem(asset, PreviewOption());
  }

  net::HttpResponse fetch(const std::string& path, std::optional<std::string> range = {}) {
    net::HttpRequest request("GET", "http://127.0.0.1:" + port_ + path);
    if (range) request.headers.set("Range", *range);
    request.timeoutSeconds = 20;
    return net::HttpClient::send(request);
  }

  std::string port_;
};

// MARK: Relaying

// Whole and ranged GETs, from a host that honours ranges and from one that answers every request
// with the whole stream: always 206, the range as the core frames it, and the stream's own bytes.
TEST_F(YouTubeResponseTest, RelaysWholeAndRangedRequestsByteForByte) {
  struct Case {
    std::optional<std::string> range;
    uint64_t first;
    uint64_t last;
    std::optional<std::string> upstreamRange;
  };
  const Case cases[] = {
      {std::nullopt, 0, kStreamSize - 1, std::nullopt},
      {"bytes=1000-", 1000, kStreamSize - 1, "bytes=1000-9999999"},
      {"bytes=0-499", 0, 499, "bytes=0-499"},
      {"bytes=5000000-5000099", 5000000, 5000099, "bytes=5000000-5000099"},
      {"bytes=9999999-", 9999999, 9999999, "bytes=9999999-9999999"},
      // A range past the end is cut to the end, as the core cuts it.
      {"bytes=9999000-20000000", 9999000, 9999999, "bytes=9999000-9999999"},
      // Ranges the core's parser refuses are answered with the whole stream.
      {"items=0-5", 0, kStreamSize - 1, std::nullopt},
  };
  for (bool honours : {true, false}) {
    FakeStreamHost host(kStreamSize);
    host.setHonoursRanges(honours);
    auto path = serve(host, kStreamSize);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.range.value_or("no range") + (honours ? ", host honours ranges" : ", host ignores ranges"));
      auto before = host.requests().size();
      auto answer = fetch(path, c.range);
      ASSERT_TRUE(answer.hasAnswer()) << answer.error->message;
      EXPECT_EQ(answer.statusCode, 206);
      EXPECT_EQ(answer.headers.value("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(kStreamSize));
      EXPECT_EQ(answer.headers.value("Content-Length"), std::to_string(c.last - c.first + 1));
      EXPECT_EQ(answer.headers.value("Content-Type"), "video/mp4");
      EXPECT_EQ(answer.headers.value("TRANSFERMODE.DLNA.ORG"), "Streaming");
      EXPECT_EQ(answer.headers.value("CONTENTFEATURES.DLNA.ORG"),
                "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
      EXPECT_EQ(answer.headers.value("Server"), "iOS/8.2 UPnP/1.0 Kelo-Mobile/1.0");
      ASSERT_EQ(answer.body.size(), c.last - c.first + 1);
      auto body = std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
      EXPECT_EQ(FakeStreamHost::firstMismatch(body, c.first), std::nullopt);
      auto requests = host.requests();
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().range, c.upstreamRange);
    }
  }
}

TEST_F(YouTubeResponseTest, SeveralRangesGiveAMultipartBodyOfTheStreamsBytes) {
  FakeStreamHost host(kStreamSize);
  auto path = serve(host, kStreamSize);
  auto answer = fetch(path, "bytes=0-99,70000-70099");
  ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
  EXPECT_EQ(answer.statusCode, 206);
  EXPECT_THAT(answer.headers.value("Content-Type").value_or(""), ::testing::StartsWith("multipart/byteranges"));
  std::string body(answer.body.begin(), answer.body.end());
  for (uint64_t first : {0ull, 70000ull}) {
    std::string marker = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + 99) + "/" +
                         std::to_string(kStreamSize) + "\r\n\r\n";
    auto at = body.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    EXPECT_EQ(FakeStreamHost::firstMismatch(std::string_view(body).substr(at + marker.size(), 100), first),
              std::nullopt);
  }
  EXPECT_EQ(host.requests().back().range, "bytes=0-70099");
}

TEST_F(YouTubeResponseTest, RangeStartingAtTheEndIs416WithoutADownload) {
  // At the end, and past it (RFC 7233's unsatisfiable range, as the core answers it).
  for (const char* range : {"bytes=10000000-", "bytes=20000000-", "bytes=20000000-20000099"}) {
    SCOPED_TRACE(range);
    FakeStreamHost host(kStreamSize);
    auto path = serve(host, kStreamSize);
    auto answer = fetch(path, range);
    ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
    EXPECT_EQ(answer.statusCode, 416);
    EXPECT_EQ(answer.headers.value("Content-Range"), "bytes */10000000");
    EXPECT_EQ(answer.headers.value("Content-Length"), "0");
    EXPECT_EQ(host.requests().size(), 0u);
  }
}

TEST_F(YouTubeResponseTest, StreamsBeyond4GiBKeepTheirFullPositions) {
  constexpr uint64_t kHuge = 5368709120ull;
  FakeStreamHost host(kHuge);
  auto path = serve(host, kHuge);
  auto answer = fetch(path, "bytes=4294967296-4294967395");
  ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
  EXPECT_EQ(answer.statusCode, 206);
  EXPECT_EQ(answer.headers.value("Content-Range"), "bytes 4294967296-4294967395/5368709120");
  auto body = std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  ASSERT_EQ(body.size(), 100u);
  EXPECT_EQ(FakeStreamHost::firstMismatch(body, 4294967296ull), std::nullopt);
}

// A stream whose size the site did not give is relayed whole, as it comes, in chunks.
TEST_F(YouTubeResponseTest, StreamOfUnknownSizeIsRelayedChunked) {
  FakeStreamHost host(3000000);
  auto path = serve(host, 0);
  for (std::optional<std::string> range : {std::optional<std::string>{}, std::optional<std::string>{"bytes=0-"}}) {
    SCOPED_TRACE(range.value_or("no range"));
    auto answer = fetch(path, range);
    ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(answer.headers.value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(answer.headers.contains("Content-Range"));
    EXPECT_EQ(answer.headers.value("Content-Type"), "video/mp4");
    ASSERT_EQ(answer.body.size(), 3000000u);
    auto body = std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
    EXPECT_EQ(FakeStreamHost::firstMismatch(body, 0), std::nullopt);
  }
}

// MARK: The stream host's failures

// Keeps a loopback port bound without listening: connections to it are refused.
class PortHolder {
 public:
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool hold(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

 private:
  int fd_ = -1;
};

// An error page, a host that is not there, or a range the host did not give is never relayed as
// video: the renderer gets 502 without video headers or body.
TEST_F(YouTubeResponseTest, HostFailuresAre502WithoutVideo) {
  struct Case {
    const char* name;
    int hostStatus;
    bool hostRunning;
  };
  const Case cases[] = {
      {"403 page", 403, true}, {"404 page", 404, true}, {"500 page", 500, true}, {"no host", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_unique<FakeStreamHost>(kStreamSize);
    host->setErrorStatus(c.hostStatus);
    auto path = serve(*host, kStreamSize);
    // The port of a host that went away stays taken by a socket that does not listen, so that no
    // other server started meanwhile (tests run in parallel) answers in its place.
    PortHolder holder;
    if (!c.hostRunning) {
      const int port = host->port();
      host.reset();
      ASSERT_TRUE(holder.hold(port)) << "port " << port << " was taken at once";
    }
    auto answer = fetch(path, "bytes=1000-");
    ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
    EXPECT_EQ(answer.statusCode, 502);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_FALSE(answer.headers.contains("Content-Range"));
    EXPECT_NE(answer.headers.value("Content-Type"), "video/mp4");
  }
}

// The host drops the connection after 3 MB of 10 MB: the renderer gets those 3 MB and then a
// closed connection, never a stalled one.
TEST_F(YouTubeResponseTest, StreamThatEndsEarlyClosesTheAnswerAfterItsBytes) {
  FakeStreamHost host(kStreamSize);
  host.setDropAfter(3000000);
  auto path = serve(host, kStreamSize);
  RawRenderer renderer(port_);
  ASSERT_TRUE(renderer.get(path));
  auto head = renderer.readHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->first, 206);
  EXPECT_EQ(head->second["content-length"], "10000000");
  bool matches = false;
  EXPECT_EQ(renderer.readBody(kStreamSize, 0, matches), 3000000u);
  EXPECT_TRUE(matches);
  EXPECT_TRUE(renderer.closedByServer());
}

// MARK: Cookies

TEST_F(YouTubeResponseTest, CookiesGoOnlyToTheirOwnDomain) {
  struct Case {
    const char* domain;
    YouTubeAsset::Cookies cookies;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"127.0.0.1", {{"a", "1"}, {"b", "2"}}, "a=1;b=2;"},
      {".127.0.0.1", {{"SID", "x"}}, "SID=x;"},
      {"127.0.0.1", {{"ok", "1"}, {"bad", "1\r\nX-Evil: 1"}, {"semi", "a;b"}}, "ok=1;"},
      {"video.example.test", {{"a", "1"}}, std::nullopt},
      {"0.0.1", {{"a", "1"}}, "a=1;"},  // a parent "domain" of the address, as cookie rules read it
  };
  FakeStreamHost host(100000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    foundation::ServiceConfiguration::shared().setOverrideForTesting({{"youtube.cookieDomain", c.domain}});
    auto answer = fetch(serve(host, 100000, c.cookies));
    ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
    EXPECT_EQ(answer.statusCode, 206);
    EXPECT_EQ(host.requests().back().cookie, c.sent);
  }
}

// MARK: Renderers at once, back-pressure, going away

// A renderer that stops reading holds only bounded memory in the relay (the download pauses), and
// another renderer's fetch meanwhile goes through at once; the first then reads on to the end.
TEST_F(YouTubeResponseTest, StalledRendererHoldsBoundedMemoryAndStallsNobody) {
  constexpr uint64_t kLarge = 150000000;
  FakeStreamHost slowHost(kLarge);
  FakeStreamHost fastHost(kStreamSize);
  auto slowPath = serve(slowHost, kLarge);
  auto fastPath = serve(fastHost, kStreamSize);

  RawRenderer slow(port_);
  ASSERT_TRUE(slow.get(slowPath));
  auto head = slow.readHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->first, 206);

  auto sentWhileStalled = settled([&] { return slowHost.bytesSent(); });
  RecordProperty("hostBytesSentWhileStalled", std::to_string(sentWhileStalled));
  // Socket buffers on both sides of the relay, one piece in libcurl and the relay's slot.
  EXPECT_LT(sentWhileStalled, 48ull * 1024 * 1024);

  auto started = std::chrono::steady_clock::now();
  auto answer = fetch(fastPath);
  // Half the client's 20 s time-out: far above a prompt answer, far below one held behind the
  // stalled relay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(answer.hasAnswer()) << (answer.error ? answer.error->message : std::string());
  EXPECT_EQ(answer.body.size(), kStreamSize);

  bool matches = false;
  EXPECT_EQ(slow.readBody(kLarge, 0, matches), kLarge);
  EXPECT_TRUE(matches);
}

TEST_F(YouTubeResponseTest, RendererLeavingMidStreamCancelsTheDownload) {
  constexpr uint64_t kLarge = 150000000;
  FakeStreamHost host(kLarge);
  auto path = serve(host, kLarge);
  RawRenderer renderer(port_);
  ASSERT_TRUE(renderer.get(path));
  ASSERT_TRUE(renderer.readHead());
  bool matches = false;
  EXPECT_EQ(renderer.readBody(1000000, 0, matches), 1000000u);
  EXPECT_TRUE(matches);
  renderer.close();
  // The relay notices the renderer gone and cancels its download, which closes the host's connection.
  EXPECT_TRUE(
      dispatch::main().runUntil([&] { return host.openConnections() == 0; }, peerlimits::seconds(peerlimits::kState)))
      << host.openConnections() << " connections to the host still open";
  EXPECT_LT(host.bytesSent(), kLarge);
}

}  // namespace
