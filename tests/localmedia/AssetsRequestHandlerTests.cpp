/*
 * Checks how a request for a served item becomes a response: its bytes, a redirect to its URL,
 * bare headers or a 404. served() puts a scripted item in the URLHelper table and keeps its path
 * in path_; request() then runs assetsResponse on a serial queue while the test thread pumps the
 * main queue, so an item can answer at once, from a thread, on the main queue or not at all. Tests
 * read the outcome from the response, the item's call counters and the log. The table and the
 * logger outlive a test, so the fixture resets both.
 */
#include "app/localmedia/AssetsRequestHandler.h"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/localmedia/ServedResponses.h"
#include "app/model/StreamRelayItem.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Uuid.h"
#include "tests/model/FakeDevices.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

// How an item answers the server's request for its bytes or its URL.
enum class Delivery { now, otherThread, mainQueue, never };

// An item whose two server-facing answers are scripted; counts how often the server asks.
class ServedItem : public fakes::FakeItem {
 public:
  ServedItem(std::string title, BAItemType type) : FakeItem("id", std::move(title), type) {}
  ~ServedItem() override {
    // Destroying a std::thread that is still joinable ends the process, so the answering threads
    // are joined before the vector goes.
    for (auto& thread : threads_) thread.join();
  }

  // Null stands for an item without bytes, which sends the handler on to the URL.
  foundation::ByteSourcePtr bytes;
  Delivery dataDelivery = Delivery::now;
  std::optional<foundation::Url> url;
  Delivery urlDelivery = Delivery::now;
  // Atomic because the handler raises the counters on the connection queue while the test thread
  // reads them.
  std::atomic<int> dataCalls{0};
  std::atomic<int> urlCalls{0};

  void getData(const PreviewOptionPtr&, DataCompletion done) override {
    ++dataCalls;
    // The answer holds copies of the completion and the bytes, so it can run after getData has
    // returned, and a late delivery hands over what the item held when it was asked.
    deliver(dataDelivery, [done, bytes = bytes] { done(bytes); }, heldData_);
  }
  void getPreviewUrl(const PreviewOptionPtr&, PreviewUrlCompletion done) override {
    ++urlCalls;
    deliver(urlDelivery, [done, url = url] { done(url, nullptr); }, heldUrl_);
  }

  // Runs the completions that were never delivered, as a very late item would.
  void deliverLate() {
    // An empty std::function throws when called, so an answer that was never asked for is skipped.
    if (heldData_) heldData_();
    if (heldUrl_) heldUrl_();
  }

 private:
  void deliver(Delivery how, std::function<void()> answer, std::function<void()>& held) {
    switch (how) {
      case Delivery::now: answer(); break;
      case Delivery::otherThread: {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(answer);
        break;
      }
      case Delivery::mainQueue: dispatch::main().async(answer); break;
      // Only the latest unanswered completion of each kind is kept; a further request replaces it.
      case Delivery::never: held = answer; break;
    }
  }

  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::function<void()> heldData_;
  std::function<void()> heldUrl_;
};

// A stream the server relays from elsewhere.
class RelayedItem : public ServedItem, public StreamRelayItem {
 public:
  using ServedItem::ServedItem;
};

foundation::ByteSourcePtr bytesOf(const std::string& text) {
  return foundation::ByteSource::fromBytes(std::vector<uint8_t>(text.begin(), text.end()));
}

// Reads in steps of 4 so that a longer body takes several reads: ten bytes arrive as 4, 4 and 2.
// An empty piece ends the loop even if the response does not call itself done, so a stuck response
// gives a short body instead of a hang.
std::string body(HTTPResponse& response) {
  std::string out;
  while (!response.isDone()) {
    auto piece = response.readDataOfLength(4);
    if (piece.size == 0) break;
    out.append(reinterpret_cast<const char*>(piece.data), piece.size);
  }
  return out;
}

std::string lowercased(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class AssetsRequestHandlerTest : public testsupport::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    advancedLogger.shutdown();  // a fresh log under this test's folders
    URLHelper::clearServedItems();
  }
  void TearDown() override {
    URLHelper::clearServedItems();
    advancedLogger.shutdown();
    AppTest::TearDown();
  }

  // Registers a fresh item under default options and overwrites path_, so requests through path_
  // reach the latest item. Bytes and URL can be set afterwards, because the item is asked for them
  // only when a request comes.
  std::shared_ptr<ServedItem> served(const std::string& title = "clip.mp4", BAItemType type = BAItemType::videoItem) {
    auto item = std::make_shared<ServedItem>(title, type);
    path_ = URLHelper::registerServedItem(item, PreviewOption());
    return item;
  }

  // Runs the handler on the connection queue, as the server does, while this thread runs the
  // main queue for items that answer there.
  std::shared_ptr<HTTPResponse> request(std::optional<std::string> method, std::optional<std::string> uri,
                                        double waitSeconds = 5.0) {
    // Both are shared with the queued task, which copies the pointers; if the wait below gives up,
    // the task still writes to live memory.
    auto result = std::make_shared<std::shared_ptr<HTTPResponse>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    connectionQueue_->async([=] {
      *result = assetsResponse(method, uri, waitSeconds);
      *finished = true;
    });
    // Blocking here without running the main queue would starve items that answer there while the
    // handler waits for them. The task stores the response before it sets the flag, so once the
    // flag is seen the response can be read.
    EXPECT_TRUE(dispatch::main().runUntil([&] { return finished->load(); }, peerlimits::seconds(peerlimits::kState)))
        << "the handler did not return";
    return *result;
  }
  std::shared_ptr<HTTPResponse> get(const std::string& uri) { return request("GET", uri); }

  std::string log() const { return testsupport::readFile(advancedLogger.logFilePath()); }

  dispatch::SerialQueuePtr connectionQueue_ = dispatch::SerialQueue::make("HTTPConnection");
  std::string path_;
};

TEST_F(AssetsRequestHandlerTest, BytesAreServedWithTheItemsHeadersHoweverTheyArrive) {
  for (auto delivery : {Delivery::now, Delivery::otherThread, Delivery::mainQueue}) {
    SCOPED_TRACE(static_cast<int>(delivery));
    auto item = served("Track.M4A", BAItemType::audioItem);
    item->bytes = bytesOf("0123456789");
    item->dataDelivery = delivery;

    auto response = get(path_);
    auto* data = dynamic_cast<DataResponse*>(response.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->contentLength(), 10u);
    EXPECT_EQ(body(*data), "0123456789");
    EXPECT_EQ(data->status(), std::nullopt);
    auto headers = data->httpHeaders();
    EXPECT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers["content-type"], "audio/mpeg") << "the header names compare without case";
    EXPECT_EQ(headers["TRANSFERMODE.DLNA.ORG"], "Streaming");
    // Once the item has given bytes, its URL is not asked for.
    EXPECT_EQ(item->urlCalls, 0);

    get(path_);
    // The item is new in each round, so the two calls are the GET above and this one.
    EXPECT_EQ(item->dataCalls, 2) << "every GET asks the item again";
  }
  EXPECT_NE(log().find("HTTP REQUEST GET : " + path_), std::string::npos);
}

// The items here have null bytes, so each request asks for the bytes once and then for the URL
// once. An http or https URL gives a 302 with its text unchanged in Location; a file or rtsp URL,
// or none, gives a 404.
TEST_F(AssetsRequestHandlerTest, WithoutBytesTheItemsUrlDecides) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    Delivery delivery;
    std::optional<std::string> location;  // absent: 404
  };
  const std::vector<Case> cases = {
      {"http", "http://192.168.1.20:8200/MediaItems/22.mp4", Delivery::now, "http://192.168.1.20:8200/MediaItems/22.mp4"},
      {"https from a thread", "https://cdn.example.com/Movie.MP4?sig=A&b=C", Delivery::otherThread,
       "https://cdn.example.com/Movie.MP4?sig=A&b=C"},
      {"http on the main queue", "http://10.0.0.5/a.mkv", Delivery::mainQueue, "http://10.0.0.5/a.mkv"},
      {"file", "file:///home/user/Videos/a.mov", Delivery::now, std::nullopt},
      {"other scheme", "rtsp://10.0.0.5/stream", Delivery::now, std::nullopt},
      {"no URL", std::nullopt, Delivery::otherThread, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = served();
    if (c.url) item->url = foundation::Url::parse(*c.url);
    // Without this check a URL that failed to parse would leave the item with none, and a 404 case
    // would pass for the wrong reason.
    ASSERT_EQ(item->url.has_value(), c.url.has_value());
    item->urlDelivery = c.delivery;

    auto response = get(path_);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(item->dataCalls, 1);
    EXPECT_EQ(item->urlCalls, 1);
    EXPECT_EQ(response->contentLength(), 0u);
    EXPECT_TRUE(response->isDone());
    if (c.location) {
      EXPECT_EQ(response->status(), 302);
      EXPECT_EQ(response->httpHeaders(), (HTTPHeaderFields{{"Location", *c.location}}));
      EXPECT_NE(log().find("HTTP RESPONSE Redirect " + *c.location), std::string::npos);
    } else {
      EXPECT_NE(dynamic_cast<ErrorResponse*>(response.get()), nullptr);
      EXPECT_EQ(response->status(), 404);
      EXPECT_TRUE(response->httpHeaders().empty());
    }
  }
}

TEST_F(AssetsRequestHandlerTest, ASilentItemIsGivenUpOnAfterTheBound) {
  auto item = served();
  item->dataDelivery = Delivery::never;
  item->urlDelivery = Delivery::never;
  item->bytes = bytesOf("late");
  item->url = foundation::Url::parse("http://10.0.0.5/late.mp4");

  auto response = request("GET", path_, 0.2);
  EXPECT_EQ(item->dataCalls, 1);
  EXPECT_EQ(item->urlCalls, 1) << "no bytes in time: the URL is asked for next";
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status(), 404);
  item->deliverLate();  // dropped: nobody waits any more
  // The response was already handed out, so the late bytes and URL must not alter it.
  EXPECT_EQ(response->status(), 404);

  // Bytes that never come, then a URL in time: the redirect still happens.
  item->urlDelivery = Delivery::otherThread;
  // The wait for bytes uses up its 0.2 seconds first; the 302 shows that the URL is still waited
  // for after that.
  response = request("GET", path_, 0.2);
  EXPECT_EQ(response->status(), 302);
}

// HEAD gets the answer GET gets (the core writes no body for it): the item's bytes, so that the
// length is real, with the same headers; an item without bytes is answered as for GET too.
TEST_F(AssetsRequestHandlerTest, HeadAnswersAsGetDoes) {
  for (auto type : {BAItemType::videoItem, BAItemType::imageItem}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto item = served("IMG_0001.MOV", type);
    item->bytes = bytesOf("twelve bytes");
    // This local hides the fixture's get(), so the requests below go through request().
    auto get = request("GET", path_);
    // The lower-case spelling must be recognised as HEAD too.
    for (const char* method : {"HEAD", "head"}) {
      SCOPED_TRACE(method);
      auto head = request(method, path_);
      ASSERT_NE(dynamic_cast<DataResponse*>(head.get()), nullptr);
      EXPECT_FALSE(head->isChunked());
      EXPECT_EQ(head->contentLength(), get->contentLength());
      EXPECT_EQ(head->contentLength(), 12u);
      EXPECT_EQ(head->httpHeaders(), get->httpHeaders());
    }

    // The same registration now answers without bytes, since the item is asked anew for each
    // request.
    item->bytes = nullptr;
    EXPECT_EQ(request("HEAD", path_)->status(), 404) << "no bytes and no URL";
  }
}

// A relayed stream's length is its source's: HEAD gets its headers alone, and the source is not
// asked for anything.
TEST_F(AssetsRequestHandlerTest, HeadOfARelayedStreamAnswersWithItsHeadersAlone) {
  // Registered by hand because served() makes a plain ServedItem, which is not a StreamRelayItem.
  auto item = std::make_shared<RelayedItem>("clip.mp4", BAItemType::videoItem);
  item->bytes = bytesOf("never read");
  path_ = URLHelper::registerServedItem(item, PreviewOption());
  auto response = request("HEAD", path_);
  auto* head = dynamic_cast<HeadResponse*>(response.get());
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->isChunked());
  auto expected = URLHelper::httpHeaders(PreviewOption(), *item);
  EXPECT_EQ(head->httpHeaders(), HTTPHeaderFields(expected.begin(), expected.end()));
  EXPECT_EQ(item->dataCalls, 0);
  EXPECT_EQ(item->urlCalls, 0);
}

TEST_F(AssetsRequestHandlerTest, OnlyRegisteredPathsAreServed) {
  auto item = served();
  item->bytes = bytesOf("x");
  // Built as a UUID with a usual extension, so it can be refused only because the table does not
  // hold it.
  auto unregistered = "/" + foundation::makeUuid() + ".mp4";
  struct Case {
    const char* name;
    std::optional<std::string> method;
    std::optional<std::string> uri;
  };
  // The lookup takes the target exactly as registered, so a change of case or an added query is
  // enough to miss.
  const std::vector<Case> cases = {
      {"never registered", "GET", unregistered},
      {"escape attempt", "GET", "/../../../etc/passwd"},
      {"lower-cased", "GET", lowercased(path_)},
      {"with a query", "GET", path_ + "?x=1"},
      {"no target", "GET", std::nullopt},
      {"no method, no target", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = request(c.method, c.uri);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status(), 404);
    EXPECT_EQ(response->contentLength(), 0u);
    EXPECT_TRUE(response->httpHeaders().empty());
  }
  EXPECT_EQ(item->dataCalls, 0);
  auto text = log();
  // Each of the six cases logs a 404, but the last two have no target and log no request line,
  // which leaves four.
  EXPECT_EQ(occurrences(text, "HTTP RESPONSE 404"), cases.size());
  EXPECT_EQ(occurrences(text, "HTTP REQUEST "), 4u) << "a request line only with method and target";
  EXPECT_NE(text.find("HTTP REQUEST GET : " + unregistered), std::string::npos);

  URLHelper::clearServedItems();
  EXPECT_EQ(get(path_)->status(), 404) << "emptied table";
}

TEST_F(AssetsRequestHandlerTest, EscapedAmpersandsFindThePathRegisteredWithAmpersands) {
  auto item = served("clip.a&b&c", BAItemType::videoItem);
  item->bytes = bytesOf("amp");
  ASSERT_NE(path_.find("a&b&c"), std::string::npos) << path_;
  // Cuts the path before its first ampersand and appends the rest in escaped form, so a path
  // ending in ".a&b&c" is requested as ".a&amp;b&amp;c". The assertion above makes sure there is
  // an ampersand to cut at.
  auto escaped = path_.substr(0, path_.find('&')) + "&amp;b&amp;c";
  auto response = get(escaped);
  ASSERT_NE(dynamic_cast<DataResponse*>(response.get()), nullptr);
  EXPECT_EQ(body(*response), "amp");
}

}  // namespace
