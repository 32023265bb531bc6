#include "platform/net/TcpSocket.h"

#include "platform/net/AsioErrors.h"
#include "platform/net/IoContext.h"
#include "platform/net/NetworkInterfaces.h"

#include <asio.hpp>

#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace net {

WriteData WriteData::copy(const void* bytes, size_t size) {
  const auto* first = static_cast<const uint8_t*>(bytes);
  auto storage = std::make_shared<std::vector<uint8_t>>(first, first + size);
  WriteData data;
  data.data = storage->data();
  data.size = storage->size();
  data.owner = std::move(storage);
  return data;
}

WriteData WriteData::fromString(std::string text) {
  auto storage = std::make_shared<std::string>(std::move(text));
  WriteData data;
  data.data = reinterpret_cast<const uint8_t*>(storage->data());
  data.size = storage->size();
  data.owner = std::move(storage);
  return data;
}

WriteData WriteData::fileRange(std::shared_ptr<const void> owner, int fd, uint64_t offset, size_t length) {
  WriteData data;
  data.owner = std::move(owner);
  data.size = length;
  data.fd = fd;
  data.fileOffset = offset;
  return data;
}

namespace {

// Asked of the kernel per receive: several header lines or a body piece at once. Bytes beyond
// what the current read needs wait in the connection's buffer for the next one (pipelining).
constexpr size_t kReceiveChunk = 65536;
// What a read that has to wait receives with the wake-up: a request header as clients send it.
// More is taken with a receive of kReceiveChunk afterwards. Small, as every connection waiting
// for its next request holds one.
constexpr size_t kWaitReceive = 2048;
// Rounds of the owner's calls a handler runs as it ends before it leaves the rest to a post.
constexpr unsigned kMaxKeptRounds = 4;

// Receives beyond what a waiting read takes with its wake-up go into the scratch of the I/O thread
// the connection runs on (one per thread: a connection's handlers run on its context's single
// thread and never re-enter a receive), keeping only the bytes that arrived. A buffer of this
// size per connection made thousands of idle or half-open connections cost a chunk each, which the
// allocator kept after they had gone.
char* receiveScratch() {
  thread_local std::unique_ptr<char[]> scratch(new char[kReceiveChunk]);
  return scratch.get();
}

// A read that found no delimiter within its maximum: the peer sent more than the caller accepts.
SocketStatus tooLong(size_t maxLength) {
  return SocketStatus::failure(std::errc::message_size,
                               "read of more than " + std::to_string(maxLength) + " bytes without its delimiter");
}

// A failed accept (out of descriptors, for instance) is retried after a pause, not in a tight loop.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

using Strand = asio::strand<asio::io_context::executor_type>;

// The processors this process may run on (its affinity, as taskset or a container sets it), else
// every processor online.
unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

// Accepted connections are spread round robin over a few contexts that run one thread each. A
// connection's work then stays on one thread, which is usually busy while it serves: work posted
// to it joins its queue. On one context shared by several threads, almost every post from the
// HTTP connection queue woke a sleeping thread, and those wake-ups cost more than the sends.
// There is one per processor this process may run on, as a web server has a worker per processor:
// sending a large body is the kernel's work on the sending thread, so serving scales with the
// threads that send, and on a machine busy with other programs fewer threads get fewer turns of
// the processors. At least two, so that a connection whose answer waits for its data (on this
// thread, as its queue's work runs here when the queue is free) leaves others sending.
// Like the shared context, these are stopped only by stopIoThreads and never destroyed, so sockets
// may close during static destruction.
class ConnectionContexts {
 public:
  static constexpr unsigned kMinContexts = 2;
  static constexpr unsigned kMaxContexts = 64;

  static asio::io_context& next() {
    static ConnectionContexts* contexts = new ConnectionContexts;
    return contexts->pick();
  }

 private:
  ConnectionContexts() {
    const unsigned count = std::clamp(usableProcessors(), kMinContexts, kMaxContexts);
    for (unsigned i = 0; i < count; ++i) {
      auto* io = new asio::io_context(1);
      contexts_.push_back(io);
      detail::startIoThread(*io, [io] {
        // A file range sent to a socket the peer has closed raises SIGPIPE on the sending thread
        // (sendfile has no MSG_NOSIGNAL); blocked here, the send fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        auto guard = asio::make_work_guard(*io);
        for (;;) {
          try {
            // Sleeps whenever no handler is ready: the connection queue's work for a socket
            // event runs on this thread when the queue is free, so there is rarely a hand-over
            // to wait for.
            io->run();
            return;
          } catch (const std::exception&) {
            // A handler must not take the thread down.
          }
        }
      });
    }
  }

  asio::io_context& pick() { return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]; }

  std::vector<asio::io_context*> contexts_;
  std::atomic<size_t> next_{0};
};

std::string endpointAddress(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string();
}

// Everything below `private:` is touched on the strand only; the addresses are fixed at accept.
class AcceptedConnection final : public TcpConnection {
 public:
  // `context` is the one `socket` was accepted into.
  AcceptedConnection(asio::ip::tcp::socket socket, asio::io_context& context)
      : socket_(std::move(socket)), strand_(asio::make_strand(context)), deadlineTimer_(strand_) {
    asio::error_code error;
    auto local = socket_.local_endpoint(error);
    if (!error) {
      localAddress_ = endpointAddress(local);
      localPort_ = local.port();
    }
    auto remote = socket_.remote_endpoint(error);
    if (!error) remoteAddress_ = endpointAddress(remote);
    // Receives take what the kernel holds and never block the I/O thread.
    socket_.non_blocking(true, error);
    descriptor_.store(socket_.native_handle(), std::memory_order_relaxed);
  }

  void setDelegate(std::weak_ptr<TcpConnectionDelegate> delegate, DeliveryQueue queue) override {
    onStrand([delegate = std::move(delegate), queue = std::move(queue)](AcceptedConnection& self) mutable {
      self.flush();  // what the previous delegate was owed
      self.delegate_ = std::move(delegate);
      self.queue_ = std::move(queue);
      // Closed before anyone listened (the peer went at once): the new delegate still hears it.
      if (self.closed_) self.reportDisconnect();
    });
  }

  // Called once, by the listener, before the connection is handed over.
  void watchForBytes() {
    onStrand([](AcceptedConnection& self) { self.waitForBytes(); });
  }

  // Asks the kernel too: a readable socket is seen by the strand only once its I/O thread gets to
  // it, and that thread may be busy with other connections for a while.
  // Bytes move from the kernel to the buffer to a delegate call on their way, and each step
  // counts them before the previous one lets go: looked at in that order, they are always seen.
  bool hasUnreadBytes() const override {
    const int descriptor = descriptor_.load();
    int queued = 0;
    if (descriptor >= 0 && ::ioctl(descriptor, FIONREAD, &queued) == 0 && queued > 0) return true;
    return unread_.load() || readsOnTheirWay_.load() > 0;
  }

  void readToDelimiter(std::string delimiter, double timeoutSeconds, size_t maxLength, long tag) override {
    if (delimiter.empty()) return readLength(0, timeoutSeconds, tag);
    enqueueRead({std::move(delimiter), 0, maxLength, timeoutSeconds, tag});
  }

  void readLines(std::string delimiter, double timeoutSeconds, size_t maxLineLength, long tag) override {
    if (delimiter.empty()) return readLength(0, timeoutSeconds, tag);
    Read read{std::move(delimiter), 0, maxLineLength, timeoutSeconds, tag};
    read.lines = true;
    enqueueRead(std::move(read));
  }

  void readLength(size_t length, double timeoutSeconds, long tag) override {
    enqueueRead({"", length, 0, timeoutSeconds, tag});
  }

  void write(WriteData data, double timeoutSeconds, long tag) override {
    onStrand([write = Write{std::move(data), timeoutSeconds, tag}](AcceptedConnection& self) mutable {
      if (self.closed_ || self.closeAfterWriting_) return;
      self.writes_.push_back(std::move(write));
      if (!self.inBatch_) self.pumpWrites();
    });
  }

  void disconnect() override {
    onStrand([](AcceptedConnection& self) {
      self.pumpWrites();  // what was written before goes as far as the socket takes it now
      self.close({});
    });
  }

  void disconnectAfterWriting() override {
    onStrand([](AcceptedConnection& self) {
      self.closeAfterWriting_ = true;
      self.pumpWrites();
    });
  }

  std::string localAddress() const override { return localAddress_; }
  std::string remoteAddress() const override { return remoteAddress_; }
  uint16_t localPort() const override { return localPort_; }

 private:
  using Clock = asio::steady_timer::clock_type;
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  struct Read {
    std::string delimiter;  // empty: a read of `length` bytes
    size_t length = 0;
    size_t maxLength = 0;
    double timeoutSeconds = 0;
    long tag = 0;
    bool lines = false;  // a delimiter read that also takes the complete lines behind the first
    bool started = false;
  };
  struct Write {
    WriteData data;
    double timeoutSeconds = 0;
    long tag = 0;
    size_t sent = 0;
  };

  std::shared_ptr<AcceptedConnection> self() {
    return std::static_pointer_cast<AcceptedConnection>(shared_from_this());
  }

  // Every handler on the strand runs inside one: what it produced for the delegate goes to the
  // delivery queue in one hand-over when it ends, and what the owner asked for meanwhile from
  // this thread runs before the handler gives the thread back (see onStrand).
  class Delivering {
   public:
    explicit Delivering(AcceptedConnection& connection) : connection_(connection) { ++connection_.handlerDepth_; }
    ~Delivering() {
      if (connection_.handlerDepth_ == 1) {
        connection_.endHandler();
        connection_.uncorkIfDrained();
        connection_.releaseWrittenData();
      }
      --connection_.handlerDepth_;
    }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

   private:
    AcceptedConnection& connection_;
  };

  using Work = std::function<void(AcceptedConnection&)>;

  // The owner's calls run on the strand in call order. Calls made before the strand got to the
  // first of them run in the same handler, their writes queued before the first is sent: a
  // response's header and body, made one after the other, go out together (corked, in full
  // segments) and complete together. Sent alone, the header left as a segment of its own, waking
  // the client for a few hundred bytes.
  // Calls made from this strand's own thread while one of its handlers runs (the delivery queue
  // ran the delegate inline, at the handler's end) are kept for that handler: posted, they would
  // wait behind every other connection's work queued on this I/O thread meanwhile (a whole body
  // sent to another client), and a request's answer would start that much later.
  void onStrand(Work work) {
    {
      std::lock_guard lock(inboxMutex_);
      const bool first = inbox_.empty();
      inbox_.push_back(std::move(work));
      if (!first) return;  // a post or the running handler takes it with the first
      if (strand_.running_in_this_thread() && handlerDepth_ > 0) {
        inboxKept_ = true;
        return;
      }
    }
    postInbox();
  }

  void postInbox() {
    asio::post(strand_, [self = self()] {
      Delivering delivering(*self);
      std::vector<Work> calls;
      {
        std::lock_guard lock(self->inboxMutex_);
        calls.swap(self->inbox_);
        self->inboxKept_ = false;
      }
      self->runCalls(calls);
    });
  }

  void runCalls(std::vector<Work>& calls) {
    inBatch_ = true;
    for (Work& call : calls) call(*this);
    inBatch_ = false;
    pumpWrites();
  }

  // The end of a handler: hands its delegate calls over, then runs the owner's calls they led to
  // on this thread (kept by onStrand), which may lead to more. A peer whose requests all wait in
  // the buffer and whose answers all fit in the socket could keep that going; after a few rounds
  // the rest is posted, behind the other connections of this thread.
  void endHandler() {
    for (unsigned round = 0;; ++round) {
      flush();
      std::vector<Work> calls;
      {
        std::lock_guard lock(inboxMutex_);
        if (!inboxKept_) return;
        inboxKept_ = false;
        if (round >= kMaxKeptRounds) break;
        calls.swap(inbox_);
      }
      runCalls(calls);
    }
    postInbox();
  }

  // The data of writes completed during the handler, let go only now that their completions have
  // been handed over: when the delivery queue ran them at once, the owner has dropped its own
  // reference there, and what the last reference keeps (an open file, a buffer) is freed here on
  // the I/O thread rather than inside the owner's queue, which every connection shares.
  void releaseWrittenData() { writtenData_.clear(); }

  void enqueueRead(Read read) {
    onStrand([read = std::move(read)](AcceptedConnection& self) mutable {
      if (self.closed_ || self.closeAfterWriting_) return;
      self.reads_.push_back(std::move(read));
      self.pumpReads();
    });
  }

  using DelegateCall = std::function<void(TcpConnectionDelegate&, TcpConnection&)>;
  struct OutgoingCall {
    DelegateCall call;
    bool read = false;  // a read's bytes, counted in readsOnTheirWay_
  };

  // Keeps one delegate call for the hand-over that ends the current handler.
  void deliver(DelegateCall call, bool isRead = false) {
    if (!queue_) return;
    outbox_.push_back({std::move(call), isRead});
    if (isRead) readsOnTheirWay_.fetch_add(1);
  }

  // Hands the kept delegate calls to the delivery queue in one block, in order: each block that
  // finds the queue asleep wakes a thread, and a response's header and body, or a write's
  // completion and the next read's, often finish in one handler. The delegate is looked up there,
  // so a released one is skipped; the flag keeps anything from following the disconnect report.
  // A read stops counting as on its way as its call begins, or when it is skipped.
  void flush() {
    if (outbox_.empty()) return;
    std::vector<OutgoingCall> calls;
    calls.swap(outbox_);
    queue_([self = self(), delegate = delegate_, calls = std::move(calls)] {
      bool deliverable = true;
      for (const OutgoingCall& outgoing : calls) {
        deliverable = deliverable && !self->disconnectReported_;
        auto strong = deliverable ? delegate.lock() : nullptr;
        deliverable = deliverable && strong;
        if (outgoing.read) self->readsOnTheirWay_.fetch_sub(1, std::memory_order_relaxed);
        if (deliverable) outgoing.call(*strong, *self);
      }
    });
  }

  // Completes reads from the buffer while it holds enough, then asks the kernel for more.
  void pumpReads() {
    while (!closed_ && !readInFlight_ && !reads_.empty()) {
      Read& read = reads_.front();
      if (!read.started) {
        read.started = true;
        scanned_ = 0;
        setDeadline(readDeadline_, read.timeoutSeconds);
      }
      size_t complete = 0;
      if (read.delimiter.empty()) {
        if (buffer_.size() < read.length) return receive();
        complete = read.length;
      } else {
        // A delimiter that straddled the previous end of the buffer starts within its last bytes.
        const size_t from = scanned_ >= read.delimiter.size() ? scanned_ - read.delimiter.size() + 1 : 0;
        const size_t at = buffer_.find(read.delimiter, from);
        const bool limited = read.maxLength > 0;
        if (at == std::string::npos) {
          if (limited && buffer_.size() >= read.maxLength) {
            return close(tooLong(read.maxLength));
          }
          scanned_ = buffer_.size();
          return receive();
        }
        complete = at + read.delimiter.size();
        if (limited && complete > read.maxLength) {
          return close(tooLong(read.maxLength));
        }
        if (read.lines) complete = followingLines(read, complete);
      }
      std::string data;
      if (complete == buffer_.size()) {
        // Leaves the connection holding no memory until its next bytes arrive.
        data = std::exchange(buffer_, std::string());
      } else {
        data = buffer_.substr(0, complete);
        buffer_.erase(0, complete);
      }
      scanned_ = 0;
      const long tag = read.tag;
      reads_.pop_front();
      readDeadline_ = kNoDeadline;
      deliver(
          [data = std::move(data), tag](TcpConnectionDelegate& delegate, TcpConnection& connection) mutable {
            delegate.connectionDidRead(connection, std::move(data), tag);
          },
          true);
      // Only now that the bytes count as on their way: before, a server looking for a silent
      // connection could see none unread.
      updateUnread();
    }
  }

  // The end of the complete lines that follow the first line of the buffer (which ends at `end`): up
  // to an empty line or the first line that is incomplete or over the maximum.
  size_t followingLines(const Read& read, size_t end) const {
    const size_t delimiter = read.delimiter.size();
    size_t lineStart = 0;
    for (;;) {
      if (end - lineStart == delimiter) return end;  // an empty line ends the block
      const size_t at = buffer_.find(read.delimiter, end);
      if (at == std::string::npos) return end;
      const size_t next = at + delimiter;
      if (read.maxLength > 0 && next - end > read.maxLength) return end;
      lineStart = end;
      end = next;
    }
  }

  // A read needs more bytes: takes what the kernel holds, or waits until it holds some.
  void receive() {
    readInFlight_ = true;
    if (kernelHasBytes_) return receiveAvailable();
    waitForBytes();
  }

  // One wait at a time; it starts at accept, before any read, so that bytes that arrived (a
  // client's request) and a peer that left are seen at once, however long the first read takes to
  // be asked for. Until a read wants them, bytes stay in the kernel: without a read the wait peeks
  // at one byte, which tells bytes from the peer's close or reset.
  //
  // A read that waits receives into a small buffer of its own instead, so the bytes come with the
  // wake-up. Either way the wait is a receive, which asio tries at once and, when it finds nothing,
  // leaves to the descriptor's standing registration in epoll; its plain wait for readability
  // re-armed the descriptor (an epoll_ctl call) every time, and a wake-up for a read then took a
  // receive of its own.
  void waitForBytes() {
    if (waitInFlight_ || kernelHasBytes_ || closed_) return;
    waitInFlight_ = true;
    if (!readInFlight_) {
      socket_.async_receive(asio::buffer(&peekedByte_, 1), asio::socket_base::message_peek,
                            asio::bind_executor(strand_, [self = self()](const asio::error_code& error, size_t) {
                              Delivering delivering(*self);
                              if (!self->endWait(error)) return;
                              self->kernelHasBytes_ = true;
                              if (self->readInFlight_) return self->receiveAvailable();
                              self->updateUnread();
                            }));
      return;
    }
    waitBuffer_.reset(new char[kWaitReceive]);
    socket_.async_receive(asio::buffer(waitBuffer_.get(), kWaitReceive),
                          asio::bind_executor(strand_, [self = self()](const asio::error_code& error, size_t received) {
                            Delivering delivering(*self);
                            const std::unique_ptr<char[]> bytes = std::move(self->waitBuffer_);
                            if (!self->endWait(error)) return;
                            self->readInFlight_ = false;
                            self->buffer_.append(bytes.get(), received);
                            // A full buffer may have left bytes in the kernel.
                            self->kernelHasBytes_ = received == kWaitReceive;
                            self->updateUnread();
                            self->pumpReads();
                          }));
  }

  // The end of a wait for bytes: false when the connection is closed, or is closed now because the
  // peer closed or reset it.
  bool endWait(const asio::error_code& error) {
    waitInFlight_ = false;
    if (closed_) return false;
    if (error == asio::error::eof) {
      close({});
      return false;
    }
    if (error) {
      close(detail::asioFailure("read failed", error));
      return false;
    }
    return true;
  }

  void receiveAvailable() {
    readInFlight_ = false;
    kernelHasBytes_ = false;
    // The bytes leave the kernel's count with the receive and join the buffer's after it: they
    // count as unread in between too.
    unread_.store(true);
    char* scratch = receiveScratch();
    asio::error_code error;
    const size_t received = socket_.read_some(asio::buffer(scratch, kReceiveChunk), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      updateUnread();
      return receive();
    }
    if (error == asio::error::eof) return close({});
    if (error) return close(detail::asioFailure("read failed", error));
    buffer_.append(scratch, received);
    updateUnread();
    pumpReads();
  }

  void updateUnread() { unread_.store(kernelHasBytes_ || !buffer_.empty()); }

  // A write the socket takes at once completes here, so a run of them loops instead of recursing,
  // and their completions leave in one hand-over.
  void pumpWrites() {
    while (!closed_ && !writeInFlight_) {
      if (writes_.empty()) {
        if (closeAfterWriting_) {
          setCorked(false);
          return close({});
        }
        // Inside a handler, the completions it hands over at its end may queue the next piece of
        // the same body at once, on this thread: the cork stays on until then.
        if (handlerDepth_ > 0) {
          uncorkWhenDrained_ = true;
        } else {
          setCorked(false);
        }
        return;
      }
      const Write& write = writes_.front();
      writeInFlight_ = true;
      setDeadline(writeDeadline_, write.timeoutSeconds);
      // A header and the one file range behind it go without a cork (see setCorked).
      const bool cork = write.data.isFileRange() ? !(heldForMore_ && writes_.size() == 1)
                                                 : writes_.size() > 1 && !headerOfOneFileRange();
      heldForMore_ = false;
      if (cork) setCorked(true);
      if (!sendFront()) return;
      completeWrite({});
    }
  }

  // Sends the front write, as much as the socket takes now: memory from the caller's bytes, a file
  // range from the file in the kernel. When the socket is full, continues once it is writable
  // again. Runs on the strand, so a close cannot happen during a call, and a disk read it waits for
  // stalls this I/O thread only. True when the whole write went out now; else it goes on later or
  // has failed.
  bool sendFront() {
    Write& write = writes_.front();
    if (!socket_.native_non_blocking()) {
      asio::error_code error;
      socket_.native_non_blocking(true, error);
      if (error) {
        completeWrite(detail::asioFailure("write failed", error));
        return false;
      }
    }
    const int fd = socket_.native_handle();
    while (write.sent < write.data.size) {
      const size_t left = write.data.size - write.sent;
      ssize_t n;
      if (write.data.isFileRange()) {
        auto offset = static_cast<off_t>(write.data.fileOffset + write.sent);
        n = ::sendfile(fd, write.data.fd, &offset, left);
      } else {
        const bool more = !corked_ && headerOfOneFileRange();
        n = ::send(fd, write.data.data + write.sent, left, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        heldForMore_ = more;
      }
      if (n > 0) {
        write.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        completeWrite(n == 0
                          ? SocketStatus::failure(std::errc::io_error, "write failed: the file ended before the range")
                          : SocketStatus::lastSystemError("write failed"));
        return false;
      }
      socket_.async_wait(
          asio::ip::tcp::socket::wait_write,
          asio::bind_executor(strand_, [self = self()](const asio::error_code& error) {
            Delivering delivering(*self);
            if (self->closed_ || error) {
              return self->completeWrite(error ? detail::asioFailure("write failed", error) : SocketStatus{});
            }
            if (self->sendFront()) self->finishWrite({});
          }));
      return false;
    }
    return true;
  }

  // The front write is memory with one file range queued behind it, and nothing more: a header
  // and the range it announces.
  bool headerOfOneFileRange() const {
    return writes_.size() == 2 && !writes_[0].data.isFileRange() && writes_[1].data.isFileRange() &&
           writes_[1].data.size > 0;
  }

  // Bytes that others follow at once leave in full segments only, as with TCP_NODELAY alone every
  // write would end in a short segment of its own, each a cost to both ends. The usual answer, a
  // header and one file range, needs no cork for that: the header goes with MSG_MORE, so the kernel
  // holds its partial segment for the bytes that follow, and sendfile fills the segments of the
  // range itself and pushes at its end; that spares two calls per answer. Every other file range,
  // and a memory write with others queued behind it, is sent corked: a body that goes out in
  // several writes, refilled from their completions, would otherwise push a short segment at
  // every gap. The cork comes off as soon as the write queue runs dry and the handler's
  // completions have queued no more (uncorkIfDrained), so the last bytes never wait for the
  // kernel's cork timer, and a body streamed piece by piece is not cut into short segments
  // between its pieces.
  void setCorked(bool corked) {
    if (corked == corked_) return;
    corked_ = corked;
    const int value = corked ? 1 : 0;
    // A failure only costs throughput.
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  // The end of a handler whose writes ran dry: uncorks unless what it handed over queued more, or
  // may yet (calls posted to the next handler, whose end looks again).
  void uncorkIfDrained() {
    if (!uncorkWhenDrained_) return;
    {
      std::lock_guard lock(inboxMutex_);
      if (!inbox_.empty()) return;
    }
    uncorkWhenDrained_ = false;
    if (!closed_ && writes_.empty()) setCorked(false);
  }

  // Ends the write in flight and starts the next.
  void finishWrite(SocketStatus status) {
    completeWrite(std::move(status));
    pumpWrites();
  }

  // Reports the write in flight, or ends the connection with `status` when it failed.
  void completeWrite(SocketStatus status) {
    writeInFlight_ = false;
    writeDeadline_ = kNoDeadline;
    if (closed_) return;
    if (!status) return close(std::move(status));
    const long tag = writes_.front().tag;
    if (writes_.front().data.owner) writtenData_.push_back(std::move(writes_.front().data.owner));
    writes_.pop_front();
    deliver([tag](TcpConnectionDelegate& delegate, TcpConnection& connection) {
      delegate.connectionDidWrite(connection, tag);
    });
  }

  // Time-outs are deadlines checked when the one timer fires, not a timer per operation: a request
  // answered in a millisecond would otherwise set and cancel two timers, each a change of the
  // context's timer queue (often a timerfd_settime) and a cancelled handler to run. An operation
  // that finishes only clears its deadline; the timer, set for the earliest deadline, moves only to
  // an earlier one, and when it fires it ends the connection for a deadline that passed or waits on
  // for the next.
  void setDeadline(Clock::time_point& deadline, double seconds) {
    if (seconds <= 0) {
      deadline = kNoDeadline;
      return;
    }
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    watchDeadlines();
  }

  void watchDeadlines() {
    const Clock::time_point next = std::min(readDeadline_, writeDeadline_);
    if (next == kNoDeadline || (timerSet_ && timerExpiry_ <= next)) return;
    timerSet_ = true;
    timerExpiry_ = next;
    deadlineTimer_.expires_at(next);  // a wait for a later expiry ends as aborted
    deadlineTimer_.async_wait([self = self(), expiry = next](const asio::error_code& error) {
      Delivering delivering(*self);
      if (error || self->closed_ || !self->timerSet_ || self->timerExpiry_ != expiry) return;
      self->timerSet_ = false;
      const auto now = Clock::now();
      const bool read = self->readDeadline_ <= now;
      const bool write = self->writeDeadline_ <= now;
      if (read || write) {
        const bool readFirst = read && (!write || self->readDeadline_ <= self->writeDeadline_);
        return self->close(
            SocketStatus::failure(std::errc::timed_out, readFirst ? "read timed out" : "write timed out"));
      }
      self->watchDeadlines();
    });
  }

  // Ends the connection; `status` is the failure that ended it, or success for an orderly end.
  void close(SocketStatus status) {
    if (closed_) return;
    closed_ = true;
    reads_.clear();
    writes_.clear();
    timerSet_ = false;
    deadlineTimer_.cancel();
    descriptor_.store(-1, std::memory_order_relaxed);
    asio::error_code ignored;
    socket_.close(ignored);
    buffer_ = std::string();
    kernelHasBytes_ = false;
    updateUnread();
    closeStatus_ = std::move(status);
    flush();  // what happened before the close reaches the delegate first
    reportDisconnect();
  }

  void reportDisconnect() {
    if (!queue_) return;
    queue_([self = self(), delegate = delegate_, status = closeStatus_] {
      if (self->disconnectReported_.exchange(true)) return;
      if (auto strong = delegate.lock()) strong->connectionDidDisconnect(*self, status);
    });
  }

  asio::ip::tcp::socket socket_;
  Strand strand_;
  asio::steady_timer deadlineTimer_;
  std::string localAddress_;
  std::string remoteAddress_;
  uint16_t localPort_ = 0;

  std::weak_ptr<TcpConnectionDelegate> delegate_;
  DeliveryQueue queue_;
  std::deque<Read> reads_;
  std::deque<Write> writes_;
  std::vector<OutgoingCall> outbox_;                      // delegate calls of the running handler
  std::vector<std::shared_ptr<const void>> writtenData_;  // of writes completed in the running handler
  std::mutex inboxMutex_;
  std::vector<Work> inbox_;                        // the owner's calls not yet run on the strand
  std::string buffer_;                             // received, not yet handed out
  size_t scanned_ = 0;                             // bytes of the buffer already searched for the current delimiter
  Clock::time_point readDeadline_ = kNoDeadline;   // of the read started, while it waits
  Clock::time_point writeDeadline_ = kNoDeadline;  // of the write in flight
  bool timerSet_ = false;                          // the deadline timer waits for timerExpiry_
  Clock::time_point timerExpiry_;
  bool readInFlight_ = false;  // a read waits for bytes from the kernel
  bool waitInFlight_ = false;
  bool kernelHasBytes_ = false;         // seen readable, not read since
  char peekedByte_ = 0;                 // where a wait for bytes without a read peeks
  std::unique_ptr<char[]> waitBuffer_;  // receives for a read that waits
  std::atomic<bool> unread_{false};
  // Reads handed to the delivery queue whose delegate calls have not run yet; with unread_ and the
  // kernel's count, what hasUnreadBytes reports from any thread.
  std::atomic<size_t> readsOnTheirWay_{0};
  std::atomic<int> descriptor_{-1};  // the socket's, -1 once closed
  SocketStatus closeStatus_;
  bool writeInFlight_ = false;
  bool closeAfterWriting_ = false;
  bool corked_ = false;
  bool heldForMore_ = false;        // the last send of the write before the front one had MSG_MORE
  bool uncorkWhenDrained_ = false;  // the write queue ran dry during the running handler
  bool inBatch_ = false;            // running the owner's calls: writes are queued, sent after the last
  unsigned handlerDepth_ = 0;       // handlers (Delivering scopes) running now, on the strand
  // The inbox belongs to the running handler, which runs it as it ends; under inboxMutex_.
  bool inboxKept_ = false;
  bool closed_ = false;
  std::atomic<bool> disconnectReported_{false};  // on the delivery queue
};

std::optional<asio::ip::address_v4> listenAddress(const std::string& address) {
  if (address.empty()) return asio::ip::address_v4::any();
  if (address == "localhost" || address == "loopback") return asio::ip::address_v4::loopback();
  asio::error_code error;
  auto numeric = asio::ip::make_address_v4(address, error);
  if (!error) return numeric;
  for (const InterfaceAddress& entry : NetworkInterfaces::list()) {
    if (entry.name == address && entry.family == AF_INET) {
      numeric = asio::ip::make_address_v4(entry.address, error);
      if (!error) return numeric;
    }
  }
  return std::nullopt;
}

}  // namespace

struct TcpListener::Core {
  // The acceptor is used from the owner's queue and from the I/O threads (accept completions).
  std::mutex mutex;
  asio::ip::tcp::acceptor acceptor{detail::ioContext()};
  asio::steady_timer retryTimer{detail::ioContext()};
  uint64_t generation = 0;  // changes with every start and stop, so late accepts are recognised
  DeliveryQueue queue;
  AcceptHandler handler;

  // Requires the mutex.
  static void acceptNext(const std::shared_ptr<Core>& core, uint64_t generation) {
    asio::io_context& context = ConnectionContexts::next();
    core->acceptor.async_accept(context, [core, generation, &context](const asio::error_code& error,
                                                                      asio::ip::tcp::socket socket) {
      DeliveryQueue queue;
      {
        std::lock_guard lock(core->mutex);
        if (error == asio::error::operation_aborted || generation != core->generation || !core->acceptor.is_open()) {
          return;
        }
        if (error) {
          core->retryTimer.expires_after(kAcceptRetryDelay);
          core->retryTimer.async_wait([core, generation](const asio::error_code& waitError) {
            if (waitError) return;
            std::lock_guard lock(core->mutex);
            if (generation == core->generation && core->acceptor.is_open()) acceptNext(core, generation);
          });
          return;
        }
        queue = core->queue;
        acceptNext(core, generation);
      }
      asio::error_code ignored;
      // Response headers and small writes must not wait for the peer's acknowledgements.
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto connection = std::make_shared<AcceptedConnection>(std::move(socket), context);
      connection->watchForBytes();
      queue([core, generation, connection] {
        AcceptHandler handler;
        {
          std::lock_guard lock(core->mutex);
          if (generation == core->generation) handler = core->handler;
        }
        if (handler) {
          handler(connection);
        } else {
          connection->disconnect();  // accepted just before the listener stopped
        }
      });
    });
  }
};

TcpListener::TcpListener() : core_(std::make_shared<Core>()) {}

TcpListener::~TcpListener() {
  stop();
}

SocketStatus TcpListener::start(const std::string& address, uint16_t port, DeliveryQueue queue, AcceptHandler handler) {
  if (!queue || !handler) return SocketStatus::failure(std::errc::invalid_argument, "listen: no queue or handler");
  auto ip = listenAddress(address);
  if (!ip) {
    return SocketStatus::failure(std::errc::address_not_available,
                                 "listen: not an IPv4 address or interface with one: " + address);
  }
  const std::string where = ip->to_string() + ":" + std::to_string(port);

  std::lock_guard lock(core_->mutex);
  if (core_->acceptor.is_open()) return SocketStatus::failure(std::errc::invalid_argument, "listen: already listening");
  asio::error_code error;
  auto& acceptor = core_->acceptor;
  acceptor.open(asio::ip::tcp::v4(), error);
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind({*ip, port}, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    asio::error_code ignored;
    acceptor.close(ignored);
    return detail::asioFailure("listen on " + where, error);
  }
  ++core_->generation;
  core_->queue = std::move(queue);
  core_->handler = std::move(handler);
  Core::acceptNext(core_, core_->generation);
  return {};
}

void TcpListener::stop() {
  std::lock_guard lock(core_->mutex);
  ++core_->generation;
  core_->retryTimer.cancel();
  asio::error_code ignored;
  core_->acceptor.close(ignored);
  core_->queue = nullptr;
  core_->handler = nullptr;
}

bool TcpListener::isListening() const {
  std::lock_guard lock(core_->mutex);
  return core_->acceptor.is_open();
}

uint16_t TcpListener::localPort() const {
  std::lock_guard lock(core_->mutex);
  asio::error_code error;
  auto endpoint = core_->acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

}  // namespace net
