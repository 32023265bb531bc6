/*
 * Exercises UdpSocket with real datagrams over the loopback interface. One path hands received
 * datagrams to a caller's queue, the other calls the handler directly on an I/O thread. Queue
 * delivery is checked through the main queue, which the test drives itself, or through a queue
 * that holds blocks back so that close() can be placed between a read and its delivery. Direct
 * delivery needs a mutex and condition variable, since handler and test run on different threads.
 * Sockets are opened, then bound, then told to receive; port 0 lets the system pick a free port,
 * which senders read back with localPort().
 */
#include "platform/net/UdpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "tests/support/PeerLimits.h"

namespace {

using net::SocketStatus;
using net::UdpSocket;

struct Received {
  std::string bytes;
  std::string address;
  uint16_t port = 0;
};

// Has the shape beginReceiving expects of a queue: it takes a block and returns without running it
// in place. The blocks run once a test drives the main queue with runUntil or runUntilIdle.
void onMain(std::function<void()> block) {
  dispatch::main().async(std::move(block));
}

class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::main().useVirtualClock(); }
  void TearDown() override { dispatch::main().useVirtualClock(); }

  // A socket on 127.0.0.1 with a system-chosen port, collecting what it receives on the main queue.
  void openReceiver(UdpSocket& socket) {
    // A failed ASSERT here returns from this helper alone, so the calling test carries on with its
    // next statement.
    ASSERT_TRUE(socket.open()) << "open";
    SocketStatus bound = socket.bindToAddress("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error;
    SocketStatus receiving =
        socket.beginReceiving(onMain, [this](std::string bytes, std::string address, uint16_t port) {
          EXPECT_TRUE(dispatch::main().isCurrent()) << "delivered off the main queue";
          received_.push_back({std::move(bytes), std::move(address), port});
        });
    ASSERT_TRUE(receiving) << receiving.error;
  }

  // Needs no lock, because the handler appends on the main queue and the tests read it while
  // driving that same queue.
  std::vector<Received> received_;
};

TEST_F(UdpSocketTest, DatagramsArriveWholeAndInOrderOnTheGivenQueue) {
  UdpSocket receiver;
  openReceiver(receiver);
  ASSERT_EQ(receiver.localAddress(), "127.0.0.1");
  ASSERT_NE(receiver.localPort(), 0);

  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  // Bound explicitly so that localPort() is known and can be compared with the source port of the
  // received datagrams.
  ASSERT_TRUE(sender.bindToAddress("127.0.0.1", 0));
  // The second payload passes its length, 8, because a plain literal would end at the zero byte
  // after "bin". The third is 65535 minus 20 bytes of IP header and 8 of UDP header, which gives
  // 65507.
  const std::vector<std::string> payloads = {
      "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", std::string("bin\0ary\xff", 8),
      std::string(65507, 'x'),  // the largest IPv4 UDP payload
  };
  for (const std::string& payload : payloads) {
    SocketStatus sent = sender.send(payload, "127.0.0.1", receiver.localPort());
    ASSERT_TRUE(sent) << sent.error;
  }

  ASSERT_TRUE(dispatch::main().runUntil([&] { return received_.size() == payloads.size(); },
                                        peerlimits::seconds(peerlimits::kState)))
      << "received " << received_.size() << " of " << payloads.size();
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i));
    EXPECT_EQ(received_[i].bytes.size(), payloads[i].size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 65507-byte strings.
    EXPECT_TRUE(received_[i].bytes == payloads[i]);
    EXPECT_EQ(received_[i].address, "127.0.0.1");
    EXPECT_EQ(received_[i].port, sender.localPort());
  }
}

// Holds delivered blocks until the test runs them, so that close() can come in between.
class HeldQueue {
 public:
  // The returned function keeps a pointer to this object, so the HeldQueue must outlive the socket
  // that posts to it.
  net::DeliveryQueue queue() {
    return [this](std::function<void()> block) {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      arrived_.notify_all();
    };
  }
  // Counts the blocks held since the last runAll(), not all that ever arrived. Returns false if
  // the limit passes first; a block that came before the call counts at once, as the condition is
  // checked before waiting.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, peerlimits::kState, [&] { return blocks_.size() >= count; });
  }
  void runAll() {
    std::vector<std::function<void()>> blocks;
    {
      std::lock_guard lock(mutex_);
      // Taking the blocks out under the lock and running them after it is released lets a block
      // post to this queue without deadlock. What it posts waits for the next runAll().
      blocks.swap(blocks_);
    }
    for (auto& block : blocks) block();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::function<void()>> blocks_;
};

TEST_F(UdpSocketTest, NothingIsDeliveredAfterClose) {
  // Declared before the receiver, so it is destroyed after it.
  HeldQueue held;
  int calls = 0;
  auto receiver = std::make_unique<UdpSocket>();
  ASSERT_TRUE(receiver->open());
  ASSERT_TRUE(receiver->bindToAddress("127.0.0.1", 0));
  ASSERT_TRUE(receiver->beginReceiving(held.queue(), [&](std::string, std::string, uint16_t) { ++calls; }));
  EXPECT_FALSE(receiver->beginReceiving(held.queue(), [](std::string, std::string, uint16_t) {}))
      << "one reader per socket";

  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  ASSERT_TRUE(sender.send("early", "127.0.0.1", receiver->localPort()));
  ASSERT_TRUE(held.waitFor(1));
  held.runAll();
  EXPECT_EQ(calls, 1);

  ASSERT_TRUE(sender.send("late", "127.0.0.1", receiver->localPort()));
  // runAll() emptied the queue, so this waits for the block of "late". Once it is held, the
  // datagram has been read, and close() has to disarm a delivery already queued.
  ASSERT_TRUE(held.waitFor(1));
  receiver->close();
  held.runAll();
  EXPECT_EQ(calls, 1) << "a datagram read before close() reached the handler after it";
  EXPECT_FALSE(receiver->isOpen());
  EXPECT_EQ(receiver->localAddress(), "");

  receiver->close();  // twice is harmless
  EXPECT_FALSE(receiver->open()) << "a closed socket stays closed";
  receiver.reset();
}

// Delivery on the I/O thread: the handler sees the datagram in place, off the owner's thread; a
// close() from another thread waits for the call in progress, and one from within the handler
// returns at once.
TEST_F(UdpSocketTest, DirectDeliveryRunsOnAnIoThreadAndEndsWithClose) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  bool entered = false;
  bool release = false;
  // The caller must hold the lock; it is released while waiting and held again on return. The
  // result is the last value of the condition, so false means the limit passed.
  auto waitUntil = [&](std::unique_lock<std::mutex>& lock, auto done,
                       std::chrono::milliseconds limit = peerlimits::kState) {
    return changed.wait_for(lock, limit, done);
  };

  UdpSocket receiver;
  ASSERT_TRUE(receiver.open());
  ASSERT_TRUE(receiver.bindToAddress("127.0.0.1", 0));
  const auto testThread = std::this_thread::get_id();
  SocketStatus receiving =
      receiver.beginReceivingOnIoThread([&](std::string_view bytes, const std::string& address, uint16_t port) {
        EXPECT_NE(std::this_thread::get_id(), testThread);
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_NE(port, 0);
        std::unique_lock lock(mutex);
        // Copies the bytes, since the view points at a datagram that need not outlast the call.
        seen.emplace_back(bytes);
        entered = true;
        changed.notify_all();
        // Keeps the handler inside its call until the test sets release. The wait frees the mutex,
        // so the test can still look at what was seen.
        if (bytes == "hold") waitUntil(lock, [&] { return release; });
      });
  ASSERT_TRUE(receiving) << receiving.error;
  EXPECT_FALSE(receiver.beginReceiving(onMain, [](std::string, std::string, uint16_t) {})) << "one reader per socket";

  UdpSocket sender;
  ASSERT_TRUE(sender.open());
  const std::string large(65507, 'x');
  for (const std::string& payload : {std::string("first"), large, std::string("hold")}) {
    ASSERT_TRUE(sender.send(payload, "127.0.0.1", receiver.localPort()));
  }
  {
    std::unique_lock lock(mutex);
    // The handler holds the mutex from adding the third entry until it waits, so seeing 3 entries
    // means it is already parked in "hold" and close() will meet a call in progress.
    ASSERT_TRUE(waitUntil(lock, [&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[0], "first");
    EXPECT_TRUE(seen[1] == large);
  }

  // Atomic because the closing thread sets it without taking the mutex.
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    receiver.close();
    closed = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // Here the timeout is the passing result: for 300 ms closed must stay false while the handler
    // is parked.
    EXPECT_FALSE(waitUntil(
        lock, [&] { return closed.load(); }, std::chrono::milliseconds(300)))
        << "close() returned while the handler ran";
    // Must come before the join, because the closing thread cannot finish until the handler
    // returns.
    release = true;
    changed.notify_all();
  }
  closer.join();
  EXPECT_FALSE(receiver.isOpen());

  // A handler that closes its own socket.
  UdpSocket selfClosing;
  ASSERT_TRUE(selfClosing.open());
  ASSERT_TRUE(selfClosing.bindToAddress("127.0.0.1", 0));
  int calls = 0;
  ASSERT_TRUE(selfClosing.beginReceivingOnIoThread([&](std::string_view, const std::string&, uint16_t) {
    selfClosing.close();
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
  }));
  // Read before the first "bye", because the handler closes the socket as soon as that arrives.
  const uint16_t port = selfClosing.localPort();
  ASSERT_TRUE(sender.send("bye", "127.0.0.1", port));
  // The port may be closed already: these may fail, and must not arrive.
  for (int i = 0; i < 2; ++i) sender.send("bye", "127.0.0.1", port);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(waitUntil(lock, [&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(selfClosing.isOpen());
}

TEST_F(UdpSocketTest, ClosingWithAReadInFlightReleasesTheSocket) {
  // Each socket is destroyed at the end of its round while still receiving, with nothing sent to
  // it. Repeating this 20 times gives different timings of read and close a chance to occur.
  for (int i = 0; i < 20; ++i) {
    UdpSocket socket;
    openReceiver(socket);
  }
  dispatch::main().runUntilIdle();
  EXPECT_TRUE(received_.empty());
}

TEST_F(UdpSocketTest, BindingByInterfaceNameTakesItsAddress) {
  UdpSocket socket;
  ASSERT_TRUE(socket.open());
  EXPECT_EQ(socket.localAddress(), "") << "not bound yet";
  SocketStatus bound = socket.bind(0, "lo");
  ASSERT_TRUE(bound) << bound.error;
  EXPECT_EQ(socket.localAddress(), "127.0.0.1");

  UdpSocket any;
  ASSERT_TRUE(any.open());
  ASSERT_TRUE(any.bind(0));
  EXPECT_EQ(any.localAddress(), "0.0.0.0");
}

TEST_F(UdpSocketTest, PortReuseLetsTwoSocketsShareAPort) {
  UdpSocket first;
  ASSERT_TRUE(first.open());
  // Reuse is set before binding, and on both sockets: the system checks it at the moment of the
  // bind.
  ASSERT_TRUE(first.enablePortReuse());
  ASSERT_TRUE(first.bindToAddress("127.0.0.1", 0));

  UdpSocket second;
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(second.enablePortReuse());
  SocketStatus shared = second.bindToAddress("127.0.0.1", first.localPort());
  EXPECT_TRUE(shared) << shared.error;

  UdpSocket plain;
  ASSERT_TRUE(plain.open());
  SocketStatus taken = plain.bindToAddress("127.0.0.1", first.localPort());
  EXPECT_EQ(taken.code, std::errc::address_in_use) << taken.error;
  // The message must name the port: if the first socket got 40000, the text has to contain
  // "40000".
  EXPECT_NE(taken.error.find(std::to_string(first.localPort())), std::string::npos) << taken.error;
}

TEST_F(UdpSocketTest, FailuresKeepTheSystemCodeAndSayWhatFailed) {
  // Never opened, so operations on it must report a bad file descriptor. The other socket is open
  // but stays unbound through the whole table.
  UdpSocket unopened;
  UdpSocket opened;
  ASSERT_TRUE(opened.open());
  ASSERT_TRUE(opened.enableBroadcast());
  ASSERT_TRUE(opened.setMulticastInterface("127.0.0.1"));
  auto noop = [](std::string, std::string, uint16_t) {};

  using std::errc;
  struct Case {
    const char* name;
    std::function<SocketStatus()> operation;
    errc code;
  };
  // Addresses are accepted as numeric IPv4 text alone, so "localhost" and "::1" are invalid
  // arguments. A well-formed address or interface name that the machine lacks gets the system's
  // own code instead. The operations run later, in the loop, in table order.
  const Case cases[] = {
      {"open twice", [&] { return opened.open(); }, errc::invalid_argument},
      {"bind to a name", [&] { return opened.bindToAddress("localhost", 0); }, errc::invalid_argument},
      {"bind to IPv6", [&] { return opened.bindToAddress("::1", 0); }, errc::invalid_argument},
      {"bind to an address not on this machine", [&] { return opened.bindToAddress("198.18.250.250", 0); },
       errc::address_not_available},
      {"bind to an unknown interface", [&] { return opened.bind(0, "bma-none0"); }, errc::no_such_device},
      {"join a unicast address", [&] { return opened.joinMulticastGroup("127.0.0.1"); }, errc::invalid_argument},
      {"join on a bad interface text", [&] { return opened.joinMulticastGroup("239.255.255.250", "eth0"); },
       errc::invalid_argument},
      {"multicast interface as a name", [&] { return opened.setMulticastInterface("lo"); }, errc::invalid_argument},
      {"send to a host name", [&] { return opened.send("x", "localhost", 9); }, errc::invalid_argument},
      {"receive before binding", [&] { return unopened.beginReceiving(onMain, noop); }, errc::bad_file_descriptor},
      {"receive without a handler", [&] { return opened.beginReceiving(onMain, nullptr); }, errc::invalid_argument},
      {"bind unopened", [&] { return unopened.bindToAddress("127.0.0.1", 0); }, errc::bad_file_descriptor},
      {"send unopened", [&] { return unopened.send("x", "127.0.0.1", 9); }, errc::bad_file_descriptor},
      {"broadcast unopened", [&] { return unopened.enableBroadcast(); }, errc::bad_file_descriptor},
      {"reuse unopened", [&] { return unopened.enablePortReuse(); }, errc::bad_file_descriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketStatus status = c.operation();
    EXPECT_FALSE(status.ok());
    // Comparing an error code with std::errc goes through the portable condition, so the system's
    // own number matches it.
    EXPECT_EQ(status.code, c.code) << status.code.message() << " / " << status.error;
    EXPECT_FALSE(status.error.empty());
  }
  EXPECT_TRUE(opened.isOpen()) << "failures leave the socket usable";
  // Succeeds only if none of the failed binds above left the socket bound.
  EXPECT_TRUE(opened.bindToAddress("127.0.0.1", 0));
}

}  // namespace
