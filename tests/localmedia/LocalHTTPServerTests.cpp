#include "app/localmedia/LocalHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/localmedia/httpserver/HTTPServer.h"
#include "app/model/LocalFileItem.h"
#include "app/model/UPnPItem.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpClient.h"
#include "platform/xml/Document.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

constexpr const char* kDlnaHeaders[] = {"SERVER", "CONTENTFEATURES.DLNA.ORG", "TRANSFERMODE.DLNA.ORG", "CONTENT-TYPE"};
// Every blocking socket call of a test gives up after this long, so a server that hangs fails the
// test instead of stalling it.
constexpr int kSocketTimeoutMs = 5000;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A file item that counts how often the server asks it for its bytes.
class CountingFileItem : public LocalFileItem {
 public:
  using LocalFileItem::LocalFileItem;

  void getData(const PreviewOptionPtr& option, DataCompletion completion) override {
    ++dataCalls;
    LocalFileItem::getData(option, std::move(completion));
  }

  std::atomic<int> dataCalls{0};
};

// Bytes that differ from their neighbours, so that a piece from the wrong offset shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x9e3779b9u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::optional<long> vmRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// One parsed answer read off a raw connection.
struct RawResponse {
  int status = 0;
  std::map<std::string, std::vector<std::string>> headers;  // lower-case names
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(lower(name));
    if (found == headers.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
  }
  size_t count(const std::string& name) const {
    auto found = headers.find(lower(name));
    return found == headers.end() ? 0 : found->second.size();
  }
};

// A plain TCP client for what libcurl will not do: paths with "../" kept, pipelining, keep-alive
// under control, reading slowly or not at all. Every wait is bounded by kSocketTimeoutMs.
class RawClient {
 public:
  explicit RawClient(const std::string& port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one answer: headers, then a body by Content-Length or chunked coding (none for HEAD).
  std::optional<RawResponse> readResponse(bool head = false) {
    auto end = fillUntil("\r\n\r\n");
    if (!end) return std::nullopt;
    std::string headText = buffer_.substr(0, *end);
    buffer_.erase(0, *end + 4);

    RawResponse response;
    size_t lineEnd = headText.find("\r\n");
    std::string statusLine = headText.substr(0, lineEnd);
    if (!statusLine.starts_with("HTTP/1.1 ") || statusLine.size() < 12) return std::nullopt;
    response.status = std::stoi(statusLine.substr(9, 3));
    for (size_t at = lineEnd; at != std::string::npos && at < headText.size();) {
      size_t next = headText.find("\r\n", at + 2);
      std::string line = headText.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      at = next;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers[lower(line.substr(0, colon))].push_back(value);
    }
    if (head) return response;

    if (auto chunked = response.header("Transfer-Encoding"); chunked && lower(*chunked) == "chunked") {
      for (;;) {
        auto sizeEnd = fillUntil("\r\n");
        if (!sizeEnd) return std::nullopt;
        size_t size = std::stoul(buffer_.substr(0, *sizeEnd), nullptr, 16);
        buffer_.erase(0, *sizeEnd + 2);
        if (!fillCount(size + 2)) return std::nullopt;
        response.body += buffer_.substr(0, size);
        buffer_.erase(0, size + 2);
        if (size == 0) break;
      }
      return response;
    }
    size_t length = response.header("Content-Length") ? std::stoul(*response.header("Content-Length")) : 0;
    if (!fillCount(length)) return std::nullopt;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
  }

  // Up to `count` bytes, taking what was already buffered first; empty at the end or on time-out.
  std::string read(size_t count) {
    if (buffer_.empty() && !fill()) return {};
    std::string piece = buffer_.substr(0, count);
    buffer_.erase(0, piece.size());
    return piece;
  }

  // Reads and counts (but drops) `count` body bytes; false when the connection ended first.
  // `check` sees every piece.
  template <typename Check>
  bool drain(uint64_t count, Check check) {
    uint64_t done = std::min<uint64_t>(count, buffer_.size());
    check(std::string_view(buffer_).substr(0, done));
    buffer_.erase(0, done);
    std::vector<char> piece(1 << 16);
    while (done < count) {
      if (!waitReadable()) return false;
      ssize_t n = ::recv(fd_, piece.data(), std::min<uint64_t>(piece.size(), count - done), 0);
      if (n <= 0) return false;
      check(std::string_view(piece.data(), static_cast<size_t>(n)));
      done += static_cast<uint64_t>(n);
    }
    return true;
  }

  // True when the server closed the connection (after any bytes still pending) within the limit.
  bool closedByServer() {
    for (;;) {
      if (!waitReadable()) return false;
      char scratch[4096];
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool waitReadable() {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, kSocketTimeoutMs) == 1;
  }
  bool fill() {
    if (!waitReadable()) return false;
    char piece[65536];
    ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<size_t>(n));
    return true;
  }
  std::optional<size_t> fillUntil(const std::string& delimiter) {
    for (;;) {
      if (auto at = buffer_.find(delimiter); at != std::string::npos) return at;
      if (!fill()) return std::nullopt;
    }
  }
  bool fillCount(size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return false;
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::string getRequest(const std::string& path, const std::string& extraHeaders = "",
                       const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// The server as renderers meet it: started on every interface, reached on loopback, answering
// from the served-item table.
class LocalHTTPServerTest : public testsupport::AppTest {
 protected:
  static constexpr size_t kBodySize = 300000;

  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    URLHelper::clearServedItems();
    LocalHTTPServer::shared().startServer();
    ASSERT_TRUE(LocalHTTPServer::shared().isRunning());
    port_ = LocalHTTPServer::shared().port();
    body_ = patterned(kBodySize);
    testsupport::writeFile(root_ / "clip.mp4", body_);
    item_ = std::make_shared<CountingFileItem>(foundation::Url::fileUrl(root_ / "clip.mp4"));
    path_ = URLHelper::registerServedItem(item_, PreviewOption());
  }

  void TearDown() override {
    LocalHTTPServer::shared().stopServer();
    URLHelper::clearServedItems();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

  net::HttpResponse fetch(const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers = {},
                          bool followRedirects = true) {
    net::HttpRequest request("GET", url(path));
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    request.timeoutSeconds = 10;
    request.followRedirects = followRedirects;
    return net::HttpClient::send(request);
  }

  std::string port_;
  std::string body_;
  std::shared_ptr<CountingFileItem> item_;
  std::string path_;
};

// MARK: Whole bodies and DLNA headers

// Whole GETs of files of each kind: the file's bytes, and the DLNA headers with the content type
// the served extension gives.
TEST_F(LocalHTTPServerTest, GetServesTheWholeFileWithItsDlnaHeaders) {
  struct Case {
    const char* file;
    Transcoding transcoding;
    const char* contentType;
    const char* transferMode;
  };
  const Case cases[] = {
      {"clip.mp4", Transcoding::auto_, "video/mp4", "Streaming"},
      {"Holiday.MOV", Transcoding::auto_, "video/quicktime", "Streaming"},
      {"song.m4a", Transcoding::off, "audio/mp4", "Streaming"},
      // A local file is served whole as it is, so under its own type whatever the transcoding.
      {"song.wav", Transcoding::auto_, "audio/wav", "Streaming"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto file = root_ / ("kind-" + std::string(c.file));
    testsupport::writeFile(file, body_);
    auto item = std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file));
    PreviewOption option;
    option.transcoding = c.transcoding;
    auto response = fetch(URLHelper::registerServedItem(item, option));

    ASSERT_TRUE(response.hasAnswer()) << (response.error ? response.error->message : "");
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.headers.value("Content-Length"), std::to_string(kBodySize));
    EXPECT_TRUE(response.bodyText() == body_) << "body differs; size " << response.body.size();
    EXPECT_EQ(response.headers.value("Content-Type"), c.contentType);
    EXPECT_EQ(response.headers.value("TRANSFERMODE.DLNA.ORG"), c.transferMode);
    EXPECT_THAT(response.headers.value("CONTENTFEATURES.DLNA.ORG").value_or(""), HasSubstr("DLNA.ORG_OP=01"));
    EXPECT_TRUE(response.headers.contains("SERVER"));
    EXPECT_EQ(response.headers.value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(response.headers.contains("Date"));
  }
}

// MARK: Byte ranges

TEST_F(LocalHTTPServerTest, SingleRangesAnswer206WithTheirBytes) {
  struct Case {
    const char* range;
    size_t first;
    size_t last;
  };
  const Case cases[] = {
      {"bytes=0-", 0, kBodySize - 1},
      {"bytes=131000-", 131000, kBodySize - 1},
      {"bytes=-1000", kBodySize - 1000, kBodySize - 1},
      {"bytes=100-199", 100, 199},
      {"BYTES=5", 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = fetch(path_, {{"Range", c.range}});
    ASSERT_TRUE(response.hasAnswer());
    EXPECT_EQ(response.statusCode, 206);
    size_t length = c.last - c.first + 1;
    EXPECT_EQ(response.headers.value("Content-Length"), std::to_string(length));
    EXPECT_EQ(response.headers.value("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(kBodySize));
    EXPECT_TRUE(response.bodyText() == body_.substr(c.first, length)) << "wrong bytes, size " << response.body.size();
    EXPECT_EQ(response.headers.value("Content-Type"), "video/mp4");
    EXPECT_TRUE(response.headers.contains("CONTENTFEATURES.DLNA.ORG"));
  }
}

// Ranges that cannot be served as asked are not errors: the whole body comes instead. A range
// that runs past the end is cut to it; one that starts past the end is refused (RFC 7233).
TEST_F(LocalHTTPServerTest, UnsatisfiableRangesGiveTheWholeBody) {
  for (const char* range : {"bytes=-0", "bytes=0-99,50-149", "items=0-10"}) {
    SCOPED_TRACE(range);
    auto response = fetch(path_, {{"Range", range}});
    ASSERT_TRUE(response.hasAnswer());
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_FALSE(response.headers.contains("Content-Range"));
    EXPECT_TRUE(response.bodyText() == body_) << "size " << response.body.size();
  }
  const std::string size = std::to_string(kBodySize);
  auto clamped =
      fetch(path_, {{"Range", "bytes=" + std::to_string(kBodySize - 1) + "-" + std::to_string(kBodySize + 5000)}});
  ASSERT_TRUE(clamped.hasAnswer());
  EXPECT_EQ(clamped.statusCode, 206);
  EXPECT_EQ(clamped.headers.value("Content-Range"),
            "bytes " + std::to_string(kBodySize - 1) + "-" + std::to_string(kBodySize - 1) + "/" + size);
  EXPECT_TRUE(clamped.bodyText() == body_.substr(kBodySize - 1)) << "the last byte";
  auto whole = fetch(path_, {{"Range", "bytes=0-" + std::to_string(kBodySize)}});
  ASSERT_TRUE(whole.hasAnswer());
  EXPECT_EQ(whole.statusCode, 206);
  EXPECT_TRUE(whole.bodyText() == body_);
  auto beyond = fetch(path_, {{"Range", "bytes=" + std::to_string(kBodySize + 100000) + "-"}});
  ASSERT_TRUE(beyond.hasAnswer());
  EXPECT_EQ(beyond.statusCode, 416);
  EXPECT_EQ(beyond.headers.value("Content-Range"), "bytes */" + size);
}

// Two ranges come as one multipart body, in file order, with one Content-Type that names the
// boundary (the item's own type must not replace it).
TEST_F(LocalHTTPServerTest, TwoRangesAnswerAMultipartBody) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(getRequest(path_, "Range: bytes=200000-200099,10-19\r\n")));
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 206);
  EXPECT_EQ(response->count("Content-Type"), 1u);
  std::string type = response->header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_THAT(type, StartsWith(prefix));
  std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());

  std::string expected = "\r\n--" + boundary + "\r\nContent-Range: bytes 10-19/300000\r\n\r\n" + body_.substr(10, 10) +
                         "\r\n--" + boundary + "\r\nContent-Range: bytes 200000-200099/300000\r\n\r\n" +
                         body_.substr(200000, 100) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(response->header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(response->body == expected) << "multipart body differs";
  EXPECT_TRUE(response->header("CONTENTFEATURES.DLNA.ORG"));
}

// A range that starts exactly at the end of a real body is refused with 416 and the connection
// closes; a redirect, which has no body of its own, is not refused that way.
TEST_F(LocalHTTPServerTest, RangeStartingAtTheEndOfARealBodyIs416) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(getRequest(path_, "Range: bytes=300000-\r\n")));
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 416);
  EXPECT_EQ(response->header("Content-Range"), "bytes */300000");
  EXPECT_EQ(response->header("Content-Length"), "0");
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "video/mp4");
  EXPECT_TRUE(client.closedByServer());

  auto empty = root_ / "empty.mp4";
  testsupport::writeFile(empty, "");
  auto emptyPath =
      URLHelper::registerServedItem(std::make_shared<LocalFileItem>(foundation::Url::fileUrl(empty)), PreviewOption());
  auto emptyAnswer = fetch(emptyPath, {{"Range", "bytes=0-"}});
  EXPECT_EQ(emptyAnswer.statusCode, 416);
  EXPECT_EQ(emptyAnswer.headers.value("Content-Range"), "bytes */0");
}

TEST_F(LocalHTTPServerTest, UnknownPathIs404WithoutDlnaHeaders) {
  const std::string unknown = "/00000000-0000-0000-0000-000000000000.mp4";
  auto response = fetch(unknown, {});
  ASSERT_TRUE(response.hasAnswer());
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(response.headers.value("Content-Length"), "0");
  EXPECT_TRUE(response.body.empty());
  for (const char* name : kDlnaHeaders) EXPECT_FALSE(response.headers.contains(name)) << name;

  // The 404's empty body is a real length of 0: a range from position 0 onward meets the
  // range-error rule and is answered 416, still without the DLNA headers.
  auto ranged = fetch(unknown, {{"Range", "bytes=0-"}});
  ASSERT_TRUE(ranged.hasAnswer());
  EXPECT_EQ(ranged.statusCode, 416);
  EXPECT_EQ(ranged.headers.value("Content-Range"), "bytes */0");
  for (const char* name : kDlnaHeaders) EXPECT_FALSE(ranged.headers.contains(name)) << name;
}

// MARK: HEAD and redirects

// HEAD is answered as GET is, without the body: the same status and headers (the length a TV
// sizes the file by, the range, the DLNA headers); the next answer on the connection follows the
// headers at once. A range starting at the end is refused for HEAD as for GET.
TEST_F(LocalHTTPServerTest, HeadAnswersAsGetDoesWithoutTheBody) {
  const char* ranges[] = {"", "Range: bytes=0-99\r\n", "Range: bytes=-200\r\n", "Range: bytes=0-99,200-299\r\n",
                          "Range: bytes=300000-\r\n"};
  for (const char* range : ranges) {
    SCOPED_TRACE(range);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(getRequest(path_, range, "GET")));
    auto get = client.readResponse();
    ASSERT_TRUE(get);
    RawClient headClient(port_);
    ASSERT_TRUE(headClient.send(getRequest(path_, range, "HEAD")));
    auto head = headClient.readResponse(/*head=*/true);
    ASSERT_TRUE(head);

    EXPECT_EQ(head->status, get->status);
    const bool multipart = get->header("Content-Type").value_or("").starts_with("multipart/byteranges");
    auto headers = [multipart](const RawResponse& response) {
      auto all = response.headers;
      all.erase("date");
      // Each multipart answer has a boundary of its own (of the same length).
      if (multipart) all.erase("content-type");
      return all;
    };
    EXPECT_EQ(headers(*head), headers(*get));
    EXPECT_TRUE(head->header("Content-Length")) << "a length, not chunked";
    EXPECT_FALSE(head->header("Transfer-Encoding"));
    EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
    for (const char* name : kDlnaHeaders) EXPECT_TRUE(head->header(name)) << name;
    if (get->status == 416) {
      EXPECT_TRUE(headClient.closedByServer());
      continue;
    }
    // No body was written after the header: the next bytes are the next answer's status line.
    ASSERT_TRUE(headClient.send(getRequest("/not-registered")));
    auto next = headClient.readResponse();
    ASSERT_TRUE(next) << "the HEAD answer left bytes behind";
    EXPECT_EQ(next->status, 404);
  }
}

// A file sent as it is goes with its own container's type, whatever the served extension's rule
// would say: a Matroska file is no MP4, a FLAC song no MP3.
TEST_F(LocalHTTPServerTest, FilesGoWithTheirContainersType) {
  struct Case {
    const char* file;
    std::vector<std::string> ffmpeg;
    const char* contentType;
  };
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.3"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=duration=0.3"};
  auto with = [](std::vector<std::string> input, std::vector<std::string> more) {
    input.insert(input.end(), more.begin(), more.end());
    return input;
  };
  const Case cases[] = {
      {"clip.mkv", with(picture, {"-c:v", "libx264"}), "video/x-matroska"},
      {"clip.webm", with(picture, {"-c:v", "libvpx-vp9"}), "video/webm"},
      {"clip.avi", with(picture, {"-c:v", "mpeg4"}), "video/x-msvideo"},
      {"clip.ts", with(picture, {"-c:v", "mpeg2video"}), "video/mp2t"},
      {"clip.mov", with(picture, {"-c:v", "libx264"}), "video/quicktime"},
      {"clip.mp4", with(picture, {"-c:v", "libx264"}), "video/mp4"},
      {"song.m4a", with(tone, {"-c:a", "aac"}), "audio/mp4"},
      {"song.flac", with(tone, {"-c:a", "flac"}), "audio/flac"},
      {"song.ogg", with(tone, {"-c:a", "libvorbis"}), "audio/ogg"},
      {"song.opus", with(tone, {"-c:a", "libopus"}), "audio/ogg"},
      {"song.wav", with(tone, {"-c:a", "pcm_s16le"}), "audio/wav"},
      {"song.mp3", with(tone, {"-c:a", "libmp3lame"}), "audio/mpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto file = root_ / "kept" / c.file;
    std::filesystem::create_directories(file.parent_path());
    auto arguments = c.ffmpeg;
    arguments.push_back(file.string());
    ASSERT_TRUE(testsupport::runFfmpeg(arguments));
    auto item = std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file));
    EXPECT_EQ(item->mimeType(), c.contentType);
    for (auto transcoding : {Transcoding::auto_, Transcoding::off}) {
      PreviewOption option;
      option.transcoding = transcoding;
      auto path = URLHelper::registerServedItem(item, option);
      EXPECT_TRUE(path.ends_with(std::string(".") + file.extension().string().substr(1))) << path;
      auto response = fetch(path);
      ASSERT_TRUE(response.hasAnswer());
      EXPECT_EQ(response.statusCode, 200);
      EXPECT_EQ(response.headers.value("CONTENT-TYPE"), c.contentType);
      EXPECT_EQ(response.body.size(), std::filesystem::file_size(file));
    }
  }
}

// A media-server item that the server does not re-encode is fetched from the media server itself.
TEST_F(LocalHTTPServerTest, MediaServerItemRedirectsToItsOwnUrl) {
  const std::string resource = "http://127.0.0.1:9/MediaItems/22.mp4?x=1&y=2";
  auto document = xml::Document::parse(
      "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
      "<item id=\"22\" parentID=\"2\" restricted=\"1\"><dc:title>Beach.mp4</dc:title>"
      "<upnp:class>object.item.videoItem</upnp:class>"
      "<res protocolInfo=\"http-get:*:video/mp4:*\">http://127.0.0.1:9/MediaItems/22.mp4?x=1&amp;y=2</res>"
      "</item></DIDL-Lite>");
  ASSERT_TRUE(document);
  auto item = std::make_shared<UPnPItem>(*document->root().children().begin());
  auto path = URLHelper::registerServedItem(item, PreviewOption());

  for (const char* range : {"", "bytes=0-"}) {
    SCOPED_TRACE(range);
    std::vector<std::pair<std::string, std::string>> headers;
    if (*range) headers.push_back({"Range", range});
    auto response = fetch(path, headers, /*followRedirects=*/false);
    ASSERT_TRUE(response.hasAnswer());
    EXPECT_EQ(response.statusCode, 302);
    EXPECT_EQ(response.headers.value("Location"), resource);
    EXPECT_EQ(response.headers.value("Content-Length"), "0");
  }
}

// MARK: Connections

TEST_F(LocalHTTPServerTest, KeepAliveAndPipelinedRequestsShareOneConnection) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());

  // One after the other, then two in a single write.
  ASSERT_TRUE(client.send(getRequest(path_)));
  auto first = client.readResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(first->body == body_);

  ASSERT_TRUE(client.send(getRequest(path_, "Range: bytes=-10\r\n") + getRequest(path_, "Range: bytes=1-2\r\n")));
  auto second = client.readResponse();
  auto third = client.readResponse();
  ASSERT_TRUE(second);
  ASSERT_TRUE(third);
  EXPECT_EQ(second->status, 206);
  EXPECT_EQ(second->body, body_.substr(kBodySize - 10));
  EXPECT_EQ(third->status, 206);
  EXPECT_EQ(third->body, body_.substr(1, 2));
  EXPECT_EQ(LocalHTTPServer::shared().server()->numberOfHTTPConnections(), 1u);

  // "Connection: close" ends it after the answer.
  ASSERT_TRUE(client.send(getRequest(path_, "Range: bytes=0-0\r\nConnection: close\r\n")));
  auto last = client.readResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, body_.substr(0, 1));
  EXPECT_TRUE(client.closedByServer());
}

// A client that stops reading a large body holds only its own connection: others are answered
// meanwhile, and the stalled one still gets every byte in order when it reads again.
TEST_F(LocalHTTPServerTest, SlowReaderDoesNotHoldUpOtherConnections) {
  constexpr size_t kLargeSize = 16 << 20;
  const std::string large = patterned(kLargeSize);
  auto file = root_ / "large.mp4";
  testsupport::writeFile(file, large);
  auto path =
      URLHelper::registerServedItem(std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file)), PreviewOption());

  RawClient slow(port_, /*receiveBuffer=*/16384);
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send(getRequest(path)));
  auto head = slow.readResponse(/*head=*/true);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->header("Content-Length"), std::to_string(kLargeSize));

  std::string received;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    auto started = Clock::now();
    auto other = fetch(path_, {{"Range", "bytes=0-9999"}});
    EXPECT_EQ(other.statusCode, 206);
    EXPECT_TRUE(other.bodyText() == body_.substr(0, 10000));
    // Below the client's 10 s time-out and the server's 30 s write deadline: an answer queued
    // behind the stalled connection would wait for one of them.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
    received += slow.read(4096);
  }

  size_t before = received.size();
  std::string rest;
  ASSERT_TRUE(slow.drain(kLargeSize - before, [&](std::string_view piece) { rest.append(piece); }));
  EXPECT_TRUE(received + rest == large) << "the slow reader's bytes differ";
}

// Only registered paths are served: nothing of the request path is taken as a file name, so
// "../", percent escapes and absolute file paths all end in 404.
TEST_F(LocalHTTPServerTest, RequestPathNeverReachesTheFileSystem) {
  const std::string secret = "not for renderers";
  testsupport::writeFile(root_ / "secret.txt", secret);
  const std::string absolute = (root_ / "secret.txt").string();
  const std::string escapedPath = [&] {
    std::string text = path_;
    auto dash = text.find('-');
    return text.replace(dash, 1, "%2D");
  }();

  const std::vector<std::string> targets = {
      "/../../../../../../.." + absolute,
      "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e" + absolute,
      "/..%2f..%2f..%2f..%2f..%2f..%2f..%2f" + absolute.substr(1),
      absolute,
      "/etc/passwd",
      "/x/.." + path_,
      "/." + path_,
      escapedPath,
      path_ + "?x=1",
      lower(path_),
  };
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(client.send(getRequest(target)));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_THAT(response->body, ::testing::Not(HasSubstr(secret)));
  }
  EXPECT_EQ(item_->dataCalls, 0);
}

// A stop closes every open connection and the listener; the next start listens on a port the
// system chooses anew (here the old one is taken meanwhile, so it must be another).
TEST_F(LocalHTTPServerTest, StopClosesConnectionsAndRestartTakesANewPort) {
  auto& server = LocalHTTPServer::shared();
  server.startServer();  // already running: nothing changes
  EXPECT_EQ(server.port(), port_);

  RawClient idle(port_);
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(idle.send(getRequest(path_, "Range: bytes=0-0\r\n")));
  ASSERT_TRUE(idle.readResponse());

  server.stopServer();
  EXPECT_FALSE(server.isRunning());
  EXPECT_EQ(server.port(), port_);
  EXPECT_TRUE(idle.closedByServer()) << "a kept-alive connection survived the stop";
  RawClient refused(port_);
  EXPECT_FALSE(refused.connected());

  // Hold the old port so that the restart cannot get it back by chance.
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port_)));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << "the old port is still taken: " << std::strerror(errno);

  server.startServer();
  ::close(blocker);
  ASSERT_TRUE(server.isRunning());
  std::string newPort = server.port();
  EXPECT_NE(newPort, port_);
  EXPECT_NE(newPort, "0");
  port_ = newPort;
  auto response = fetch(path_);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(response.bodyText() == body_);
}

// Renderers of both kinds are handed URLs under the base their own address of this computer gives;
// a base that cannot name the device's way in falls back to "localhost" rather than to no URL.
TEST_F(LocalHTTPServerTest, BaseUrlNamesTheHostADeviceReachesTheServerBy) {
  const struct {
    std::optional<std::string> host;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"198.18.7.1", "198.18.7.1"}, {std::nullopt, "localhost"}, {"", "localhost"},
      {"fe80::1", "[fe80::1]"},   {"[::1]", "[::1]"},           {"two words", "localhost"},
  };
  auto& server = LocalHTTPServer::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("(absent)"));
    EXPECT_EQ(server.baseUrl(c.host).absoluteString(), std::string("http://") + c.shown + ":" + port_ + "/");
  }
  // A served path resolved against the base reaches the item.
  auto url = server.baseUrl("127.0.0.1").resolve(path_);
  ASSERT_TRUE(url);
  net::HttpRequest request("GET", url->absoluteString());
  request.timeoutSeconds = 10;
  auto response = net::HttpClient::send(request);
  EXPECT_EQ(response.statusCode, 200);
}

// Serving a file larger than any buffer costs about one piece per connection, not the file:
// the server reads it by range while the client takes it.
TEST_F(LocalHTTPServerTest, MemoryStaysFlatServingALargeFile) {
  constexpr uint64_t kLargeSize = uint64_t{512} << 20;
  constexpr long kLimitKiB = 64 * 1024;
  auto file = root_ / "sparse.mp4";
  { std::ofstream out(file, std::ios::binary); }
  std::filesystem::resize_file(file, kLargeSize);
  auto path =
      URLHelper::registerServedItem(std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file)), PreviewOption());

  auto baseline = vmRssKiB();
  ASSERT_TRUE(baseline);
  long peak = *baseline;
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(getRequest(path)));
  auto head = client.readResponse(/*head=*/true);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->header("Content-Length"), std::to_string(kLargeSize));

  uint64_t seen = 0;
  bool allZero = true;
  ASSERT_TRUE(client.drain(kLargeSize, [&](std::string_view piece) {
    allZero = allZero && std::all_of(piece.begin(), piece.end(), [](char c) { return c == 0; });
    uint64_t before = seen;
    seen += piece.size();
    if (before >> 24 != seen >> 24) peak = std::max(peak, vmRssKiB().value_or(0));  // every 16 MiB
  }));
  peak = std::max(peak, vmRssKiB().value_or(0));
  EXPECT_EQ(seen, kLargeSize);
  EXPECT_TRUE(allZero);
  EXPECT_LT(peak - *baseline, kLimitKiB) << "VmRSS grew from " << *baseline << " KiB to " << peak << " KiB";
}

}  // namespace
