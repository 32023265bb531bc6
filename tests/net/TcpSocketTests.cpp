#include "platform/net/TcpSocket.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ByteSource.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using net::SocketStatus;
using net::TcpConnection;
using net::TcpConnectionDelegate;
using net::TcpListener;
using net::WriteData;
using Clock = std::chrono::steady_clock;

constexpr double kWait = 5.0;       // bound for every wait on the I/O threads
constexpr int kTransferLimit = 24;  // a whole receive ends within this many kWait
constexpr size_t kLargeWrite = 32 << 20;

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
  return bytes;
}

// A blocking POSIX client on 127.0.0.1, the way a renderer would connect.
class Client {
 public:
  // A small receive buffer makes the client a slow reader: the server's writes fill it and wait.
  explicit Client(int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 0 on success, else the errno of the connect.
  int connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
  }

  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until `count` bytes, the end of the stream or the bound; `closed` tells whether it ended.
  // Gives up once no byte has come for kWait: a large body through a small window takes as long as
  // the machine needs, but a writer that stops is still caught.
  std::string receive(size_t count, bool* closed = nullptr, size_t piece = 65536) {
    std::string bytes;
    std::vector<char> buffer(piece);
    const auto quiet = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWait));
    auto deadline = Clock::now() + quiet;
    const auto last = Clock::now() + kTransferLimit * quiet;
    if (closed) *closed = false;
    while (bytes.size() < count && Clock::now() < std::min(deadline, last)) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer.data(), std::min(piece, count - bytes.size()), 0);
      if (n <= 0) {
        if (closed) *closed = true;  // end of stream or reset
        break;
      }
      bytes.append(buffer.data(), static_cast<size_t>(n));
      deadline = Clock::now() + quiet;
    }
    return bytes;
  }

  std::string receiveUntilClosed(bool* closed) { return receive(SIZE_MAX, closed); }

  sockaddr_in localAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
  }

  // Closes with a reset instead of an orderly end of stream.
  void reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close();
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Event {
  enum Kind { Read, Wrote, Disconnected } kind;
  std::string data;
  long tag = 0;
  std::optional<std::string> error;
  std::error_code code;  // the disconnect's
};

// Printable, so that a wrong sequence shows what differed.
std::string describe(const Event& event) {
  switch (event.kind) {
    case Event::Read: {
      std::string text = "read " + std::to_string(event.tag) + " ";
      for (char c : event.data)
        text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
      return text;
    }
    case Event::Wrote:
      return "wrote " + std::to_string(event.tag);
    case Event::Disconnected:
      return event.error ? "disconnected: " + *event.error : "disconnected";
  }
  return "";
}

// Records every delegate call, and that each ran on the expected queue and none followed the
// disconnect report.
class Recorder : public TcpConnectionDelegate {
 public:
  explicit Recorder(dispatch::SerialQueuePtr queue) : queue_(std::move(queue)) {}

  void connectionDidRead(TcpConnection& connection, std::string data, long tag) override {
    record(connection, {Event::Read, std::move(data), tag, std::nullopt, {}});
  }
  void connectionDidWrite(TcpConnection& connection, long tag) override {
    record(connection, {Event::Wrote, "", tag, std::nullopt, {}});
  }
  void connectionDidDisconnect(TcpConnection& connection, const SocketStatus& status) override {
    EXPECT_EQ(status.ok(), status.error.empty()) << "a failure says what failed, a success nothing";
    record(connection,
           {Event::Disconnected, "", 0, status ? std::nullopt : std::optional<std::string>(status.error), status.code});
  }

  bool waitFor(const std::function<bool(const std::vector<Event>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(kWait), [&] { return done(events_); });
  }
  bool waitForDisconnect() {
    return waitFor([](const auto& events) { return !events.empty() && events.back().kind == Event::Disconnected; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> descriptions() const {
    std::vector<std::string> texts;
    for (const Event& event : events()) texts.push_back(describe(event));
    return texts;
  }

  // Faults seen across the recorder's life; checked after every test.
  std::vector<std::string> faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }

  std::function<void(TcpConnection&, const Event&)> onEvent;  // runs on the delivery queue

 private:
  void record(TcpConnection& connection, Event event) {
    {
      std::lock_guard lock(mutex_);
      if (!queue_->isCurrent()) faults_.push_back("off the HTTPConnection queue: " + describe(event));
      if (disconnected_.count(&connection)) faults_.push_back("after the disconnect report: " + describe(event));
      if (event.kind == Event::Disconnected) disconnected_.insert(&connection);
      events_.push_back(event);
    }
    changed_.notify_all();
    if (onEvent) onEvent(connection, event);
  }

  dispatch::SerialQueuePtr queue_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> faults_;
  std::set<const TcpConnection*> disconnected_;
};

class TcpSocketTest : public ::testing::Test {
 protected:
  struct Accepted {
    std::shared_ptr<TcpConnection> connection;
    std::shared_ptr<Recorder> recorder;
  };

  void SetUp() override {
    queue_ = dispatch::SerialQueue::make("HTTPConnection");
    const SocketStatus started = startListening(listener_);
    ASSERT_TRUE(started) << started.error;
    ASSERT_TRUE(listener_.isListening());
    ASSERT_NE(listener_.localPort(), 0);
  }

  void TearDown() override {
    listener_.stop();
    std::vector<std::weak_ptr<TcpConnection>> released;
    {
      std::lock_guard lock(mutex_);
      for (auto& connection : accepted_) {
        connection->disconnect();
        released.push_back(connection);
      }
      accepted_.clear();
    }
    // A closed connection is released by the handlers that held it: nothing leaks, and nothing
    // can be reported after this.
    const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
    for (auto& connection : released) {
      while (!connection.expired() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_TRUE(connection.expired()) << "a connection outlived its disconnect";
    }
    ASSERT_TRUE(queue_->syncFor([] {}, kWait));
    for (const auto& recorder : recorders_) {
      for (const std::string& fault : recorder->faults()) ADD_FAILURE() << fault;
    }
    EXPECT_FALSE(acceptedOffQueue_) << "accept handler ran off its queue";
  }

  SocketStatus startListening(TcpListener& listener) {
    return listener.start(
        "127.0.0.1", 0, [queue = queue_](std::function<void()> block) { queue->async(std::move(block)); },
        [this](std::shared_ptr<TcpConnection> connection) {
          if (!queue_->isCurrent()) acceptedOffQueue_ = true;
          if (onAccept_) onAccept_(connection);
          std::lock_guard lock(mutex_);
          accepted_.push_back(std::move(connection));
          acceptedChanged_.notify_all();
        });
  }

  std::shared_ptr<Recorder> makeRecorder() {
    auto recorder = std::make_shared<Recorder>(queue_);
    recorders_.push_back(recorder);
    return recorder;
  }

  // Connects a client and waits for the server side, which gets a recorder as its delegate.
  Accepted connect(Client& client) {
    std::unique_lock lock(mutex_);
    const size_t before = accepted_.size();
    lock.unlock();
    EXPECT_EQ(client.connect(listener_.localPort()), 0);
    lock.lock();
    if (!acceptedChanged_.wait_for(lock, std::chrono::duration<double>(kWait),
                                   [&] { return accepted_.size() > before; })) {
      ADD_FAILURE() << "no connection accepted";
      return {};
    }
    Accepted accepted{accepted_.back(), makeRecorder()};
    accepted.connection->setDelegate(accepted.recorder,
                                     [queue = queue_](std::function<void()> block) { queue->async(std::move(block)); });
    return accepted;
  }

  bool waitForAccepted(size_t count) {
    std::unique_lock lock(mutex_);
    return acceptedChanged_.wait_for(lock, std::chrono::duration<double>(kWait),
                                     [&] { return accepted_.size() >= count; });
  }

  dispatch::SerialQueuePtr queue_;
  TcpListener listener_;
  std::function<void(const std::shared_ptr<TcpConnection>&)> onAccept_;  // on the queue, before recording
  std::vector<std::shared_ptr<Recorder>> recorders_;
  std::atomic<bool> acceptedOffQueue_{false};

  std::mutex mutex_;
  std::condition_variable acceptedChanged_;
  std::vector<std::shared_ptr<TcpConnection>> accepted_;
};

TEST_F(TcpSocketTest, ListenerChoosesAPortAndHandsOverConnectionsWithTheirAddresses) {
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  EXPECT_EQ(server.connection->localAddress(), "127.0.0.1");
  EXPECT_EQ(server.connection->remoteAddress(), "127.0.0.1");
  EXPECT_EQ(server.connection->localPort(), listener_.localPort());

  TcpListener second;
  SocketStatus busy = second.start(
      "127.0.0.1", listener_.localPort(), [](std::function<void()>) {}, [](std::shared_ptr<TcpConnection>) {});
  EXPECT_EQ(busy.code, std::errc::address_in_use) << busy.error;
  EXPECT_NE(busy.error.find(std::to_string(listener_.localPort())), std::string::npos)
      << "a port in use must be refused, with the port in the error: " << busy.error;
  EXPECT_FALSE(second.isListening());
  SocketStatus nowhere = second.start(
      "not-an-interface0", 0, [](std::function<void()>) {}, [](std::shared_ptr<TcpConnection>) {});
  EXPECT_EQ(nowhere.code, std::errc::address_not_available) << nowhere.error;
}

TEST_F(TcpSocketTest, StoppedListenerRefusesConnectionsAndCanStartAgainOnANewPort) {
  const uint16_t port = listener_.localPort();
  listener_.stop();
  EXPECT_FALSE(listener_.isListening());
  EXPECT_EQ(listener_.localPort(), 0);
  Client refused;
  EXPECT_EQ(refused.connect(port), ECONNREFUSED);

  const SocketStatus restarted = startListening(listener_);
  ASSERT_TRUE(restarted) << restarted.error;
  EXPECT_NE(listener_.localPort(), 0);
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  server.connection->readToDelimiter("\r\n", kWait, 100, 10);
  ASSERT_TRUE(client.send("hello\r\n"));
  ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
  EXPECT_EQ(server.recorder->descriptions(), std::vector<std::string>{"read 10 hello\\r\\n"});
}

TEST_F(TcpSocketTest, LinesAndLengthsAreReadInCallOrderHoweverTheBytesArrive) {
  const std::string request = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nBODY!GET /b HTTP/1.1\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"pipelined in one packet", {request}},
      {"byte by byte",
       [&] {
         std::vector<std::string> bytes;
         for (char c : request) bytes.emplace_back(1, c);
         return bytes;
       }()},
      {"split inside the delimiters", {"GET /a HTTP/1.1\r", "\nHost: x\r\n\r", "\nBO", "DY!GET /b HTTP/1.1\r", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    // The first line is exactly as long as its maximum, delimiter included.
    server.connection->readToDelimiter("\r\n", kWait, 17, 1);
    server.connection->readToDelimiter("\r\n", kWait, 8190, 2);
    server.connection->readToDelimiter("\r\n", kWait, 8190, 3);
    server.connection->readLength(5, kWait, 4);
    server.connection->readLength(0, kWait, 5);
    server.connection->readToDelimiter("\r\n", kWait, 8190, 6);
    for (const std::string& piece : c.pieces) ASSERT_TRUE(client.send(piece));

    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 6; }))
        << testing::PrintToString(server.recorder->descriptions());
    const std::vector<std::string> expected = {
        "read 1 GET /a HTTP/1.1\\r\\n", "read 2 Host: x\\r\\n", "read 3 \\r\\n", "read 4 BODY!", "read 5 ",
        "read 6 GET /b HTTP/1.1\\r\\n",
    };
    EXPECT_EQ(server.recorder->descriptions(), expected);
  }
}

// Lines that arrived together reach the delegate in one call, never past the empty line that ends
// a header: whatever follows is the next read's, whichever kind it is.
TEST_F(TcpSocketTest, LinesThatArrivedTogetherAreHandedOutAtOnceUpToAnEmptyLine) {
  using Read = std::function<void(TcpConnection&)>;
  auto lines = [](long tag, size_t maxLineLength = 8190) -> Read {
    return [=](TcpConnection& c) { c.readLines("\r\n", kWait, maxLineLength, tag); };
  };
  auto line = [](long tag) -> Read { return [=](TcpConnection& c) { c.readToDelimiter("\r\n", kWait, 8190, tag); }; };
  auto length = [](size_t count, long tag) -> Read {
    return [=](TcpConnection& c) { c.readLength(count, kWait, tag); };
  };
  struct Case {
    const char* name;
    std::string sent;   // arrives before any read is asked for
    std::string later;  // sent once the first read is handed out
    std::vector<Read> reads;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a header and its body",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nBODY",
       "",
       {lines(1), length(4, 2)},
       {"read 1 GET /a HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n", "read 2 BODY"}},
      {"pipelined headers",
       "A\r\nB: 1\r\n\r\nC\r\n\r\n",
       "",
       {lines(1), lines(2)},
       {"read 1 A\\r\\nB: 1\\r\\n\\r\\n", "read 2 C\\r\\n\\r\\n"}},
      {"an empty first line is a block of its own",
       "\r\nA\r\n\r\n",
       "",
       {lines(1), lines(2)},
       {"read 1 \\r\\n", "read 2 A\\r\\n\\r\\n"}},
      {"an unfinished line waits for the next read",
       "A\r\nB\r\nC",
       "\r\n",
       {lines(1), line(2)},
       {"read 1 A\\r\\nB\\r\\n", "read 2 C\\r\\n"}},
      {"a later line over the maximum is the next read's failure",
       "A\r\nLONG LINE\r\n",
       "",
       {lines(1, 8), lines(2, 8)},
       {"read 1 A\\r\\n", "disconnected: read of more than 8 bytes without its delimiter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    ASSERT_TRUE(client.send(c.sent));
    const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
    while (!server.connection->hasUnreadBytes() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.connection->hasUnreadBytes());
    for (const Read& read : c.reads) read(*server.connection);
    if (!c.later.empty()) {
      ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
      ASSERT_TRUE(client.send(c.later));
    }

    const size_t count = c.expected.size();
    ASSERT_TRUE(server.recorder->waitFor([count](const auto& events) { return events.size() >= count; }))
        << testing::PrintToString(server.recorder->descriptions());
    EXPECT_EQ(server.recorder->descriptions(), c.expected);
  }
}

TEST_F(TcpSocketTest, ReadsThatCannotCompleteEndTheConnectionWithAnError) {
  struct Case {
    const char* name;
    std::string sent;
    std::function<void(TcpConnection&)> read;
    const char* reason;
    std::errc code;
    double atLeastSeconds;
  };
  const Case cases[] = {
      {"line over its maximum", std::string(40, 'x'),
       [](TcpConnection& c) { c.readToDelimiter("\r\n", kWait, 16, 10); }, "without its delimiter",
       std::errc::message_size, 0},
      {"delimiter one byte past the maximum", std::string(15, 'x') + "\r\n",
       [](TcpConnection& c) { c.readToDelimiter("\r\n", kWait, 16, 10); }, "without its delimiter",
       std::errc::message_size, 0},
      {"silent client awaited for a line", "", [](TcpConnection& c) { c.readToDelimiter("\r\n", 0.2, 8190, 10); },
       "read timed out", std::errc::timed_out, 0.2},
      {"body cut short", "abc", [](TcpConnection& c) { c.readLength(10, 0.2, 11); }, "read timed out",
       std::errc::timed_out, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    const auto started = Clock::now();
    c.read(*server.connection);
    ASSERT_TRUE(client.send(c.sent));

    ASSERT_TRUE(server.recorder->waitForDisconnect());
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<Event> events = server.recorder->events();
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(server.recorder->descriptions());
    ASSERT_TRUE(events[0].error.has_value()) << "a failed read is an error";
    EXPECT_NE(events[0].error->find(c.reason), std::string::npos) << *events[0].error;
    EXPECT_EQ(events[0].code, c.code) << events[0].code.message();
    EXPECT_GE(elapsed, c.atLeastSeconds * 0.9);
    bool closed = false;
    client.receiveUntilClosed(&closed);
    EXPECT_TRUE(closed) << "the client must see the connection end";
  }
}

// Each time-out counts from the start of its own read: a finished read's deadline never ends the
// connection later, and a near deadline after a far one is kept.
TEST_F(TcpSocketTest, EachReadTimeOutCountsFromItsOwnStart) {
  struct Case {
    const char* name;
    double firstTimeout;   // of a read the client answers at once
    double secondTimeout;  // of a read it never answers
    double atMostSeconds;  // from the second read's start to the end
  };
  const Case cases[] = {
      {"a finished read's short time-out is forgotten", 0.2, 0.6, kWait},
      {"a short time-out after a long one", 30, 0.2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    server.connection->readToDelimiter("\r\n", c.firstTimeout, 8190, 10);
    ASSERT_TRUE(client.send("line\r\n"));
    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
    const auto started = Clock::now();
    server.connection->readToDelimiter("\r\n", c.secondTimeout, 8190, 11);

    ASSERT_TRUE(server.recorder->waitForDisconnect());
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<Event> events = server.recorder->events();
    ASSERT_EQ(events.size(), 2u) << testing::PrintToString(server.recorder->descriptions());
    EXPECT_EQ(describe(events[0]), "read 10 line\\r\\n");
    ASSERT_TRUE(events[1].error.has_value());
    EXPECT_NE(events[1].error->find("read timed out"), std::string::npos) << *events[1].error;
    EXPECT_GE(elapsed, c.secondTimeout * 0.9);
    EXPECT_LT(elapsed, c.atMostSeconds);
  }
}

TEST_F(TcpSocketTest, WritesCompleteInCallOrderWithTheirTagsWithoutCopying) {
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);

  std::string source = "copied body ";
  WriteData copied = WriteData::copy(source.data(), source.size());
  source.assign(source.size(), '#');  // the copy must not see later changes
  auto storage = std::make_shared<std::string>(pattern(300000));
  const std::string expectedView = *storage;
  WriteData view{storage, reinterpret_cast<const uint8_t*>(storage->data()), storage->size()};
  std::weak_ptr<std::string> watched = storage;
  storage.reset();

  server.connection->write(WriteData::fromString("HTTP/1.1 200 OK\r\n\r\n"), kWait, 21);
  server.connection->write(std::move(copied), kWait, 22);
  server.connection->write(std::move(view), 0, 90);
  server.connection->write(WriteData{}, kWait, 91);

  const std::string expected = "HTTP/1.1 200 OK\r\n\r\ncopied body " + expectedView;
  EXPECT_TRUE(client.receive(expected.size()) == expected) << "bytes differ or are missing";
  ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 4; }));
  EXPECT_EQ(server.recorder->descriptions(),
            (std::vector<std::string>{"wrote 21", "wrote 22", "wrote 90", "wrote 91"}));

  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (!watched.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(watched.expired()) << "the written bytes' owner is held after the write completed";
}

// What a written piece's owner keeps (an answer's open file) must not be let go inside the
// delivery queue when the completion ran there at once: that queue is shared by every connection
// of a server, and closing a file is a system call all of them would wait for. The delegate drops
// its own reference in the completion; the connection's goes after it, on the I/O thread.
TEST_F(TcpSocketTest, AWrittenPiecesDataIsLetGoAfterItsCompletionOffTheDeliveryQueue) {
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  server.connection->setDelegate(
      server.recorder, [queue = queue_](std::function<void()> block) { queue->asyncOrInline(std::move(block)); });
  // Idle, so that the completion runs on the I/O thread at once: a hand-over from this thread
  // runs here only on an idle queue, and leaves it idle. (A worker may still hold the queue for a
  // moment after the connect's blocks ran.)
  const auto settle = Clock::now() + std::chrono::duration<double>(kWait);
  bool idle = false;
  while (!idle && Clock::now() < settle) {
    auto ranOn = std::make_shared<std::atomic<std::thread::id>>();
    queue_->asyncOrInline([ranOn] { *ranOn = std::this_thread::get_id(); });
    idle = ranOn->load() == std::this_thread::get_id();
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(idle) << "the connection queue stayed busy";

  std::atomic<bool> released{false}, releasedOnQueue{false};
  const std::string body = pattern(200000);
  std::shared_ptr<const std::string> storage(new std::string(body), [&, queue = queue_](const std::string* bytes) {
    releasedOnQueue = queue->isCurrent();
    released = true;
    delete bytes;
  });
  std::shared_ptr<const std::string> held = storage;  // the delegate's, as an answer holds its file
  bool aliveAtCompletion = false;
  server.recorder->onEvent = [&](TcpConnection&, const Event& event) {
    if (event.kind != Event::Wrote) return;
    aliveAtCompletion = !released;
    held.reset();
  };
  WriteData data{storage, reinterpret_cast<const uint8_t*>(storage->data()), storage->size()};
  storage.reset();
  server.connection->write(std::move(data), kWait, 90);

  EXPECT_TRUE(client.receive(body.size()) == body) << "bytes differ or are missing";
  ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (!released && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(released) << "the written bytes' owner is held after the write completed";
  EXPECT_TRUE(aliveAtCompletion);
  EXPECT_FALSE(releasedOnQueue) << "the last reference went inside the delivery queue";
  server.recorder->onEvent = nullptr;
}

TEST_F(TcpSocketTest, LargeWriteReachesASlowReaderWhole) {
  Client client(4096);
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  const std::string body = pattern(kLargeWrite);
  server.connection->write(WriteData::fromString(body), 30, 40);
  server.connection->write(WriteData::fromString("end"), 30, 90);

  // Taken 4 KiB at a time, the body needs thousands of refills of the server's socket, each waiting
  // for its I/O thread to be scheduled: about 2 s at a load of 17 on 8 cores, more under a heavier
  // one. The bound only keeps a lost byte from hanging the test.
  const std::string received = client.receive(body.size() + 3, nullptr, 4096);
  ASSERT_EQ(received.size(), body.size() + 3);
  EXPECT_TRUE(received == body + "end") << "the bytes arrived out of order or changed";
  ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 2; }));
  EXPECT_EQ(server.recorder->descriptions(), (std::vector<std::string>{"wrote 40", "wrote 90"}));
}

TEST_F(TcpSocketTest, WriteTimeOutEndsTheConnection) {
  Client client(4096);
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  server.connection->write(WriteData::fromString(pattern(kLargeWrite)), 0.2, 22);
  server.connection->write(WriteData::fromString("never"), 0.2, 90);

  ASSERT_TRUE(server.recorder->waitForDisconnect());
  std::vector<Event> events = server.recorder->events();
  ASSERT_EQ(events.size(), 1u) << testing::PrintToString(server.recorder->descriptions());
  ASSERT_TRUE(events[0].error.has_value());
  EXPECT_NE(events[0].error->find("write timed out"), std::string::npos) << *events[0].error;
}

// A file served as ranges of its open descriptor, with the source as their owner.
class FileRanges {
 public:
  explicit FileRanges(size_t size) : content_(pattern(size)) {
    testsupport::writeFile(dir_ / "media.bin", content_);
    source_ = foundation::ByteSource::fromFile(dir_ / "media.bin");
  }

  const std::string& content() const { return content_; }
  WriteData range(uint64_t offset, size_t length) const {
    return WriteData::fileRange(source_, source_->fileDescriptor(), offset, length);
  }
  std::weak_ptr<const foundation::ByteSource> watch() const { return source_; }
  void release() { source_.reset(); }

 private:
  testsupport::TempDir dir_;
  std::string content_;
  foundation::ByteSourcePtr source_;
};

TEST_F(TcpSocketTest, FileRangesReachASlowReaderInOrderWithMemoryWrites) {
  FileRanges file(kLargeWrite / 4);
  ASSERT_GE(file.range(0, 0).fd, 0);
  struct Case {
    const char* name;
    uint64_t offset;
    size_t length;
  };
  const size_t size = file.content().size();
  const std::vector<Case> cases = {
      {"piece at the start", 0, 131072},
      {"piece inside", 1000001, 4097},
      {"empty", 500, 0},
      {"larger than the socket takes at once", 4096, size - 8192},
      {"up to the end", size - 10, 10},
  };
  Client client(4096);
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  std::string expected;
  std::vector<std::string> completions;
  long tag = 30;
  for (const Case& c : cases) {
    server.connection->write(WriteData::fromString(c.name), 30, tag);
    completions.push_back("wrote " + std::to_string(tag++));
    server.connection->write(file.range(c.offset, c.length), 30, tag);
    completions.push_back("wrote " + std::to_string(tag++));
    expected += c.name + file.content().substr(c.offset, c.length);
  }
  auto watched = file.watch();
  file.release();

  const std::string received = client.receive(expected.size(), nullptr, 4096);
  ASSERT_EQ(received.size(), expected.size());
  for (size_t at = 0, i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const size_t length = std::string(cases[i].name).size() + cases[i].length;
    EXPECT_TRUE(received.compare(at, length, expected, at, length) == 0) << "the bytes differ";
    at += length;
  }
  ASSERT_TRUE(server.recorder->waitFor([&](const auto& events) { return events.size() >= completions.size(); }));
  EXPECT_EQ(server.recorder->descriptions(), completions);

  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (!watched.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(watched.expired()) << "the file is held open after its ranges were written";
}

// The server's end of `client`'s connection, among this process's descriptors.
int serverSocketOf(const Client& client) {
  const sockaddr_in wanted = client.localAddress();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        peer.sin_port == wanted.sin_port && peer.sin_addr.s_addr == wanted.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

bool isCorked(int fd) {
  int value = 0;
  socklen_t length = sizeof value;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, &length) == 0 && value != 0;
}

// Streams a body as pieces of a file, each queued when an earlier one completes and two kept
// queued, as the HTTP server does; notes whether the socket was still corked at each completion.
// After the first piece, only the completions queue pieces: they come in order on one thread.
class PieceStreamer : public TcpConnectionDelegate {
 public:
  PieceStreamer(const FileRanges& file, size_t piece, long pieces) : file_(file), piece_(piece), pieces_(pieces) {}

  void start(TcpConnection& connection, int serverSocket) {
    socket_ = serverSocket;
    queued_ = 1;
    connection.write(file_.range(0, piece_), 30, 0);
  }

  void connectionDidRead(TcpConnection&, std::string, long) override {}
  void connectionDidDisconnect(TcpConnection&, const SocketStatus&) override {}
  void connectionDidWrite(TcpConnection& connection, long) override {
    const long completed = completed_.load() + 1;
    if (completed < pieces_ && !isCorked(socket_)) uncorkedBeforeTheEnd_.store(true);
    for (; queued_ < pieces_ && queued_ - completed < 2; ++queued_)
      connection.write(file_.range(static_cast<uint64_t>(queued_) * piece_, piece_), 30, queued_);
    completed_.store(completed);
  }

  std::atomic<bool> uncorkedBeforeTheEnd_{false};
  std::atomic<long> completed_{0};

 private:
  const FileRanges& file_;
  const size_t piece_;
  const long pieces_;
  int socket_ = -1;
  long queued_ = 0;
};

// A body whose pieces are queued from the completions of the ones before keeps the socket corked
// from its first piece to its last, however fast the reader takes them: each time the queue ran
// dry, the next pieces were queued in the same hand-over that reported the last ones. Uncorked in
// between, every gap sent what was left as a short segment and let the reader fall idle. After the
// last piece the cork comes off, so the end of the body does not wait.
TEST_F(TcpSocketTest, ABodyQueuedFromItsCompletionsStaysCorkedUntilItsLastPiece) {
  constexpr size_t kPiece = 20000;  // a reader that keeps up takes each piece at once
  constexpr long kPieces = 200;
  FileRanges file(kPiece * kPieces);
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  const int serverSocket = serverSocketOf(client);
  ASSERT_GE(serverSocket, 0);
  // Delivered on the socket's thread at the end of its handler, as a free HTTP connection queue runs.
  auto streamer = std::make_shared<PieceStreamer>(file, kPiece, kPieces);
  server.connection->setDelegate(streamer, [](std::function<void()> block) { block(); });
  streamer->start(*server.connection, serverSocket);

  const std::string received = client.receive(file.content().size(), nullptr, file.content().size());
  ASSERT_EQ(received.size(), file.content().size());
  EXPECT_TRUE(received == file.content()) << "the bytes arrived out of order or changed";
  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (streamer->completed_.load() < kPieces && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(streamer->completed_.load(), kPieces);
  EXPECT_FALSE(streamer->uncorkedBeforeTheEnd_.load()) << "the cork came off between two pieces";
  // The kernel's cork timer may have sent the last bytes first on a loaded machine.
  while (isCorked(serverSocket) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(isCorked(serverSocket)) << "the cork stayed on after the last piece";
  server.connection->disconnect();
}

// The usual answer, a header and the one file range behind it, arrives whole at once however long
// the range: the header's bytes held for the range and the range's last short segment are pushed
// with the range's end, never left for the kernel's cork timer (200 ms), and no cork is left on.
TEST_F(TcpSocketTest, AHeaderAndOneFileRangeArriveWholeAtOnce) {
  constexpr int kAnswers = 9;
  constexpr double kCorkSeconds = 0.2;
  constexpr size_t kTail = 256 * 1024;  // several of the largest segments (64 KiB on loopback)
  FileRanges file(4 << 20);
  struct Case {
    const char* name;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"shorter than a segment", 100},
      {"a few segments and a short one", 200001},
      {"more than the socket takes at once", 3 << 20},
  };
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  const int serverSocket = serverSocketOf(client);
  ASSERT_GE(serverSocket, 0);
  const std::string header = "HTTP/1.1 206 Partial Content\r\nContent-Length: n\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> seconds;
    for (int answer = 0; answer < kAnswers; ++answer) {
      const uint64_t offset = static_cast<uint64_t>(answer) * 1001;
      const size_t total = header.size() + c.length;
      // Only the end is timed: what could be held back is less than a segment, and the time the
      // rest takes depends on the machine.
      const size_t untimed = total > kTail ? total - kTail : 0;
      auto start = Clock::now();
      server.connection->write(WriteData::fromString(header), 30, 1);
      server.connection->write(file.range(offset, c.length), 30, 2);
      std::string received = client.receive(untimed);
      if (untimed > 0) start = Clock::now();
      received += client.receive(total - received.size());
      seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      ASSERT_EQ(received.size(), header.size() + c.length);
      EXPECT_TRUE(received == header + file.content().substr(offset, c.length)) << "the bytes differ";
    }
    std::sort(seconds.begin(), seconds.end());
    EXPECT_LT(seconds[kAnswers / 2], kCorkSeconds / 2) << "the end of the answers waited";
  }
  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (isCorked(serverSocket) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(isCorked(serverSocket)) << "a cork stayed on after the answers";
  server.connection->disconnect();
}

TEST_F(TcpSocketTest, FileRangeThatCannotBeWrittenEndsTheConnection) {
  struct Case {
    const char* name;
    size_t rangeBeyondFile;  // bytes of the range past the end of the file
    bool peerResets;
    double timeoutSeconds;
    const char* error;
    std::vector<std::errc> codes;  // any of these
  };
  const std::vector<Case> cases = {
      {"file shorter than the range", 100, false, kWait, "write failed", {std::errc::io_error}},
      {"peer gone while the range is sent",
       0,
       true,
       0,
       "write failed",
       {std::errc::connection_reset, std::errc::broken_pipe}},
      {"reader that takes nothing", 0, false, 0.2, "write timed out", {std::errc::timed_out}},
  };
  FileRanges file(kLargeWrite / 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(4096);
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    server.connection->write(file.range(0, file.content().size() + c.rangeBeyondFile), c.timeoutSeconds, 22);
    server.connection->write(WriteData::fromString("never"), c.timeoutSeconds, 90);
    if (c.peerResets) {
      client.receive(65536);  // the range is under way
      client.reset();
    } else if (c.rangeBeyondFile > 0) {
      client.receive(file.content().size());
    }

    ASSERT_TRUE(server.recorder->waitForDisconnect());
    std::vector<Event> events = server.recorder->events();
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(server.recorder->descriptions());
    ASSERT_TRUE(events[0].error.has_value());
    EXPECT_NE(events[0].error->find(c.error), std::string::npos) << *events[0].error;
    EXPECT_TRUE(std::any_of(c.codes.begin(), c.codes.end(), [&](std::errc code) { return events[0].code == code; }))
        << events[0].code.message();
  }
}

TEST_F(TcpSocketTest, DisconnectAfterWritingDeliversEverythingThenCloses) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"queued writes", {"HTTP/1.1 200 OK\r\n\r\n", pattern(4 << 20), "tail"}},
      {"nothing pending", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    std::string expected;
    std::vector<std::string> expectedEvents;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      server.connection->write(WriteData::fromString(c.writes[i]), kWait, static_cast<long>(i));
      expected += c.writes[i];
      expectedEvents.push_back("wrote " + std::to_string(i));
    }
    server.connection->readToDelimiter("\r\n", 0, 8190, 10);  // pending reads do not hold it open
    server.connection->disconnectAfterWriting();
    server.connection->write(WriteData::fromString("ignored"), kWait, 99);
    expectedEvents.push_back("disconnected");

    bool closed = false;
    const std::string received = client.receiveUntilClosed(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the bytes before the close differ";
    ASSERT_TRUE(server.recorder->waitForDisconnect());
    EXPECT_EQ(server.recorder->descriptions(), expectedEvents);
  }
}

TEST_F(TcpSocketTest, DisconnectDropsPendingWritesAndIsReportedOnce) {
  Client client(4096);
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  server.connection->write(WriteData::fromString(pattern(kLargeWrite)), 0, 22);
  server.connection->write(WriteData::fromString("dropped"), 0, 90);
  server.connection->readToDelimiter("\r\n", 0, 8190, 10);
  server.connection->disconnect();
  server.connection->disconnect();
  server.connection->write(WriteData::fromString("ignored"), 0, 91);

  bool closed = false;
  const std::string received = client.receiveUntilClosed(&closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(received.size(), kLargeWrite);
  ASSERT_TRUE(server.recorder->waitForDisconnect());
  EXPECT_EQ(server.recorder->descriptions(), std::vector<std::string>{"disconnected"});
}

TEST_F(TcpSocketTest, PeerCloseIsReportedOnce) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case& c : {Case{"orderly close", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    Client client;
    Accepted server = connect(client);
    ASSERT_TRUE(server.connection);
    server.connection->readToDelimiter("\r\n", 0, 8190, 10);
    ASSERT_TRUE(client.send("GET / HTTP/1.1"));
    c.reset ? client.reset() : client.close();

    ASSERT_TRUE(server.recorder->waitForDisconnect());
    std::vector<Event> events = server.recorder->events();
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(server.recorder->descriptions());
    EXPECT_EQ(events[0].error.has_value(), c.reset) << describe(events[0]);
    if (c.reset) {
      EXPECT_EQ(events[0].code, std::errc::connection_reset) << events[0].code.message();
    }
    // Work asked for after the report is ignored; the fixture checks nothing more arrives.
    server.connection->readToDelimiter("\r\n", 0, 8190, 10);
    server.connection->write(WriteData::fromString("late"), 0, 90);
    server.connection->disconnect();
  }
}

TEST_F(TcpSocketTest, ReleasedDelegateGetsNothing) {
  class Counter : public TcpConnectionDelegate {
   public:
    explicit Counter(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
    void connectionDidRead(TcpConnection&, std::string, long) override { ++*calls_; }
    void connectionDidWrite(TcpConnection&, long) override { ++*calls_; }
    void connectionDidDisconnect(TcpConnection&, const SocketStatus&) override { ++*calls_; }

   private:
    std::shared_ptr<std::atomic<int>> calls_;
  };

  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto delegate = std::make_shared<Counter>(calls);
  server.connection->setDelegate(delegate,
                                 [queue = queue_](std::function<void()> block) { queue->async(std::move(block)); });
  delegate.reset();
  server.connection->readToDelimiter("\r\n", 0, 8190, 10);
  server.connection->write(WriteData::fromString("answer"), 0, 90);
  ASSERT_TRUE(client.send("line\r\n"));
  EXPECT_EQ(client.receive(6), "answer");
  server.connection->disconnect();

  std::weak_ptr<TcpConnection> watched = server.connection;
  server.connection.reset();
  {
    std::lock_guard lock(mutex_);
    accepted_.clear();
  }
  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (!watched.expired() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(watched.expired());
  ASSERT_TRUE(queue_->syncFor([] {}, kWait));
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(server.recorder->events().empty()) << "the replaced delegate was called";
}

// Bytes that were read but whose delegate call still waits on a busy delivery queue are still
// unread for whoever asks: a server choosing a silent connection to close must not pick the one
// whose request is on its way.
TEST_F(TcpSocketTest, ReadBytesOnTheirWayToTheDelegateCountAsUnread) {
  Client client;
  Accepted server = connect(client);
  ASSERT_TRUE(server.connection);
  std::mutex gate;
  std::unique_lock closed(gate);
  queue_->async([&gate] { std::lock_guard wait(gate); });  // the delivery queue is busy
  server.connection->readToDelimiter("\r\n", 0, 0, 1);
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));

  // The line is read by the connection's thread at once; the queue holds its delivery. (A loaded
  // machine may hand the bytes to the server's side of the connection a moment after the send.)
  const auto arrival = Clock::now() + std::chrono::duration<double>(kWait);
  while (!server.connection->hasUnreadBytes() && Clock::now() < arrival)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  bool alwaysUnread = true;
  while (Clock::now() < until) {
    alwaysUnread = alwaysUnread && server.connection->hasUnreadBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(alwaysUnread) << "the line looked unread only until the connection's thread took it";
  EXPECT_TRUE(server.recorder->events().empty());

  closed.unlock();
  ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
  EXPECT_FALSE(server.connection->hasUnreadBytes());
}

// Before any read is asked for, a connection sees a client's bytes arrive, and a peer that resets
// ends it at once.
TEST_F(TcpSocketTest, BytesAndResetsAreSeenBeforeAnyRead) {
  Client talking;
  Accepted heard = connect(talking);
  ASSERT_TRUE(heard.connection);
  EXPECT_FALSE(heard.connection->hasUnreadBytes());
  ASSERT_TRUE(talking.send("GET"));
  const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
  while (!heard.connection->hasUnreadBytes() && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(heard.connection->hasUnreadBytes());
  heard.connection->readLength(3, 0, 1);
  ASSERT_TRUE(heard.recorder->waitFor([](const auto& events) { return !events.empty(); }));
  EXPECT_EQ(heard.recorder->descriptions(), std::vector<std::string>{"read 1 GET"});
  EXPECT_FALSE(heard.connection->hasUnreadBytes());

  Client leaving;
  Accepted left = connect(leaving);
  ASSERT_TRUE(left.connection);
  leaving.reset();
  ASSERT_TRUE(left.recorder->waitForDisconnect());
  EXPECT_EQ(left.recorder->events().size(), 1u);
}

// Heap bytes in use, over every arena.
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A connection waiting for bytes holds at most a small receive buffer, and once its reads have
// taken what arrived it keeps none: thousands of idle or half-open connections must not cost a
// chunk each.
TEST_F(TcpSocketTest, WaitingAndIdleConnectionsHoldAtMostASmallReceiveBuffer) {
  constexpr size_t kConnections = 200;
  constexpr size_t kAllowedPerConnection = 4096;
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<Accepted> servers;
  for (size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<Client>());
    servers.push_back(connect(*clients.back()));
    ASSERT_TRUE(servers.back().connection);
  }
  const size_t before = heapInUse();

  // The write follows the read on the connection's strand: once it is reported, the read waits.
  for (auto& server : servers) {
    server.connection->readToDelimiter("\r\n", 0, 0, 1);
    server.connection->write(WriteData::fromString("x"), 0, 2);
  }
  for (auto& server : servers) {
    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return !events.empty(); }));
  }
  const size_t waiting = heapInUse();
  EXPECT_LT(waiting, before + kConnections * kAllowedPerConnection)
      << (waiting - before) / kConnections << " bytes per connection waiting for a line";

  for (auto& client : clients) ASSERT_TRUE(client->send("GET / HTTP/1.1\r\n"));
  for (auto& server : servers) {
    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 2; }));
    EXPECT_EQ(server.recorder->descriptions(), (std::vector<std::string>{"wrote 2", "read 1 GET / HTTP/1.1\\r\\n"}));
  }
  const size_t idle = heapInUse();
  EXPECT_LT(idle, before + kConnections * kAllowedPerConnection)
      << (idle - before) / kConnections << " bytes per connection after its line was read";

  // The next read of a kept-alive connection waits with its wake-up's receive buffer, a small one.
  for (auto& server : servers) {
    server.connection->readToDelimiter("\r\n", 0, 0, 3);
    server.connection->write(WriteData::fromString("y"), 0, 4);
  }
  for (auto& server : servers) {
    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 3; }));
  }
  const size_t waitingAgain = heapInUse();
  EXPECT_LT(waitingAgain, idle + kConnections * kAllowedPerConnection)
      << (waitingAgain - idle) / kConnections << " more bytes per connection waiting for its next line";
  for (auto& client : clients) ASSERT_TRUE(client->send("GET /next HTTP/1.1\r\n"));
  for (auto& server : servers) {
    ASSERT_TRUE(server.recorder->waitFor([](const auto& events) { return events.size() >= 4; }));
    EXPECT_EQ(server.recorder->descriptions().back(), "read 3 GET /next HTTP/1.1\\r\\n");
  }
  const size_t idleAgain = heapInUse();
  EXPECT_LT(idleAgain, idle + kConnections * kAllowedPerConnection)
      << (idleAgain - idle) / kConnections << " more bytes per connection after its next line was read";
}

TEST_F(TcpSocketTest, ManyConcurrentConnectionsAreServedIndependently) {
  constexpr int kClients = 64;
  // An echo server written the way the HTTP core drives connections: from its delegate calls.
  auto echo = makeRecorder();
  echo->onEvent = [](TcpConnection& connection, const Event& event) {
    if (event.kind != Event::Read) return;
    connection.write(WriteData::fromString("echo " + event.data), kWait, 90);
    connection.disconnectAfterWriting();
  };
  onAccept_ = [this, echo](const std::shared_ptr<TcpConnection>& connection) {
    connection->setDelegate(echo, [queue = queue_](std::function<void()> block) { queue->async(std::move(block)); });
    connection->readToDelimiter("\r\n", kWait, 8190, 10);
  };

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_EQ(clients.back()->connect(listener_.localPort()), 0);
  }
  for (int i = kClients - 1; i >= 0; --i) ASSERT_TRUE(clients[i]->send("client " + std::to_string(i) + "\r\n"));
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    bool closed = false;
    EXPECT_EQ(clients[i]->receiveUntilClosed(&closed), "echo client " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(closed);
  }
  ASSERT_TRUE(waitForAccepted(kClients));
  ASSERT_TRUE(echo->waitFor([](const auto& events) {
    return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Disconnected; }) ==
           kClients;
  }));
}

}  // namespace
