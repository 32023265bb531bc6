/*
 * Plays the receiver's end of the Cast protocol: it accepts TLS connections, decodes
 * length-prefixed envelopes, records them and answers heartbeat, receiver and media messages. The
 * accept thread starts one thread per connection, and that thread alone uses the connection's SSL
 * object; others put frames in its outbox, which serve() empties on its next round. Application,
 * media and message state is shared under mutex_, and changed_ wakes tests in waitFor(). An
 * optional thread answers multicast DNS queries. A byte in the wake pipe ends the threads' socket
 * waits at destruction.
 */
#include "tests/support/FakeCastReceiver.h"

#include "platform/foundation/FileDescriptor.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string_view>

namespace testsupport {

namespace {

using nlohmann::json;

constexpr const char* kConnectionNs = "urn:x-cast:com.google.cast.tp.connection";
constexpr const char* kHeartbeatNs = "urn:x-cast:com.google.cast.tp.heartbeat";
constexpr const char* kReceiverNs = "urn:x-cast:com.google.cast.receiver";
constexpr const char* kMediaNs = "urn:x-cast:com.google.cast.media";
constexpr const char* kReceiverId = "receiver-0";
// A frame that announces more than this closes the connection in serve().
constexpr uint32_t kMaxFrame = 64 * 1024;
// A fetch is cut off beyond this size; load() still counts it as a success.
constexpr size_t kMaxFetchBytes = 256 * 1024;
// Putting a frame in an outbox does not wake the connection's thread, so this bounds how long the
// frame waits while the peer is silent.
constexpr int kPollMs = 10;
constexpr uint16_t kMdnsPort = 5353;
constexpr const char* kMdnsGroup = "224.0.0.251";

// Turns a free function into a stateless deleter type, so each unique_ptr below stays as small as
// a plain pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using CurlPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;

// --- The envelope, encoded by hand: fields 1 and 5 are varints, 2, 3, 4, 6 and 7 byte strings.

void putVarint(std::string& out, uint64_t value) {
  // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
  // 0x02.
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void putBytes(std::string& out, int field, std::string_view bytes) {
  // The key is the field number shifted by three, plus wire type 2 for a length and its bytes:
  // field 6 gives 50.
  putVarint(out, (uint64_t(field) << 3) | 2);
  putVarint(out, bytes.size());
  out += bytes;
}

std::string frameOf(const std::string& source, const std::string& destination, const std::string& ns,
                    const std::string& payload) {
  std::string body;
  // Fields 1 and 5 are written although both are 0, since a reader that requires them would reject
  // an envelope without them.
  putVarint(body, (1 << 3) | 0);
  putVarint(body, 0);
  putBytes(body, 2, source);
  putBytes(body, 3, destination);
  putBytes(body, 4, ns);
  putVarint(body, (5 << 3) | 0);
  putVarint(body, 0);
  putBytes(body, 6, payload);
  std::string frame;
  const auto length = static_cast<uint32_t>(body.size());
  // The length is big-endian and covers the body only, not its own four bytes: a body of 300 bytes
  // starts with 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
  return frame + body;
}

bool getVarint(std::string_view& in, uint64_t& value) {
  value = 0;
  // Takes bytes off the caller's view as it goes. It fails when the input ends inside a number or
  // when ten bytes pass without a last one.
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    value |= uint64_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool decodeEnvelope(std::string_view in, FakeCastReceiver::Received& out) {
  // Unknown fields are skipped, a repeated field keeps its last value, and a missing one stays
  // empty. Wire types other than 0 and 2 make the whole envelope fail.
  while (!in.empty()) {
    uint64_t key = 0;
    if (!getVarint(in, key)) return false;
    const int field = static_cast<int>(key >> 3);
    switch (key & 7) {
      case 0: {
        uint64_t ignored = 0;
        if (!getVarint(in, ignored)) return false;
        break;
      }
      case 2: {
        uint64_t size = 0;
        // The size must be compared with what is left before remove_prefix(), which is undefined
        // for a larger count.
        if (!getVarint(in, size) || size > in.size()) return false;
        std::string value(in.substr(0, size));
        in.remove_prefix(size);
        if (field == 2) out.sourceId = value;
        if (field == 3) out.destinationId = value;
        if (field == 4) out.namespaceName = value;
        if (field == 6) out.payload = value;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// --- Multicast DNS answer, with name compression for the suffixes written before.

class DnsWriter {
 public:
  void header(uint16_t answers, uint16_t additional) {
    // The fields are id, flags, and the numbers of questions, answers, authority and additional
    // records. The counts must match the records written afterwards.
    u16(0);
    u16(0x8400);  // response, authoritative
    u16(0);
    u16(answers);
    u16(0);
    u16(additional);
  }

  // Writes labels until the rest of the name has been written before, then a two-byte pointer to
  // it. The first name starts right after the 12-byte header, so a later name ending in the same
  // service becomes its own label followed by 0xc00c. Dots separate labels, so a label cannot
  // contain one.
  void name(const std::string& dotted) {
    std::vector<std::string> labels;
    size_t start = 0;
    for (size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1)
      labels.push_back(dotted.substr(start, dot - start));
    labels.push_back(dotted.substr(start));
    for (size_t i = 0; i < labels.size(); ++i) {
      std::string suffix;
      for (size_t j = i; j < labels.size(); ++j) suffix += (j > i ? "." : "") + labels[j];
      if (auto found = offsets_.find(suffix); found != offsets_.end()) {
        // The top two bits mark a pointer and leave 14 for the offset, so a name can be pointed at
        // only below offset 16384. A pointer ends the name, hence no zero byte here.
        u16(static_cast<uint16_t>(0xc000 | found->second));
        return;
      }
      // Noted before the label is written, so the offset is that of the label's length byte.
      offsets_[suffix] = out_.size();
      out_ += static_cast<char>(labels[i].size());
      out_ += labels[i];
    }
    out_ += '\0';
  }

  // Starts a record; returns the offset of its length field, to be filled by endRecord.
  size_t record(const std::string& owner, uint16_t type, bool flush, uint32_t ttl) {
    name(owner);
    u16(type);
    // The top bit of the class asks mDNS listeners to replace what they have cached for this name.
    u16(flush ? 0x8001 : 0x0001);
    u16(static_cast<uint16_t>(ttl >> 16));
    u16(static_cast<uint16_t>(ttl & 0xffff));
    const size_t at = out_.size();
    u16(0);
    return at;
  }

  void endRecord(size_t at) {
    // The two bytes of the length field do not count: a field at 100 with data ending at 130 holds
    // 28.
    const size_t length = out_.size() - at - 2;
    out_[at] = static_cast<char>(length >> 8);
    out_[at + 1] = static_cast<char>(length & 0xff);
  }

  void u16(uint16_t value) {
    out_ += static_cast<char>(value >> 8);
    out_ += static_cast<char>(value & 0xff);
  }
  void raw(std::string_view bytes) { out_ += bytes; }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::map<std::string, size_t> offsets_;
};

size_t collect(char*, size_t size, size_t count, void* user) {
  auto* total = static_cast<size_t*>(user);
  *total += size * count;
  // Returning less than was offered makes curl stop with CURLE_WRITE_ERROR. The total already
  // includes the refused chunk.
  return *total > kMaxFetchBytes ? 0 : size * count;
}

int64_t requestIdOf(const json& payload) {
  auto found = payload.find("requestId");
  // A missing or non-integer id becomes 0, the value that unrequested status messages carry too.
  return found != payload.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

}  // namespace

struct FakeCastReceiver::Certificate {
  SslCtxPtr context;
};

// Owned jointly by connections_ and the thread in serve(), so it lasts until both let go. The ssl
// and buffer members belong to that thread and need no lock.
struct FakeCastReceiver::Connection {
  int fd = -1;
  SslPtr ssl;
  bool open = true;
  std::deque<std::string> outbox;  // under the receiver's mutex
  // Received bytes that do not yet make a whole frame.
  std::string buffer;

  ~Connection() {
    // SSL_set_fd() does not take over the descriptor, so it is closed here and nowhere else.
    if (fd >= 0) ::close(fd);
  }
};

namespace {

SslCtxPtr makeServerContext() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("cannot make a key");
  X509Ptr certificate(X509_new());
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from an hour ago, which leaves room for clocks that differ a little.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fake-receiver"), -1, -1, 0);
  // Issuer and subject are the same name, signed with the certificate's own key: it is
  // self-signed.
  X509_set_issuer_name(certificate.get(), name);
  if (!X509_sign(certificate.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the certificate");

  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
    throw std::runtime_error("cannot set up TLS");
  // The context holds its own references to the key and the certificate, so both local pointers
  // may go.
  return context;
}

// Waits for the socket (and the wake pipe); false when stopping.
bool waitSocket(int fd, int wake, short events, int milliseconds) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  ::poll(fds, 2, milliseconds);
  // True after a timeout as well as when the socket is ready, so callers must retry a non-blocking
  // call. Nobody reads the wake byte, so the pipe stays readable and each waiting thread sees it.
  return !(fds[1].revents & POLLIN);
}

}  // namespace

FakeCastReceiver::FakeCastReceiver(FakeCastReceiverOptions options) : options_(std::move(options)) {
  // OpenSSL writes with write(), which raises SIGPIPE when the sender has hung up (as tests make
  // it do); the write error is handled where it happens.
  ::signal(SIGPIPE, SIG_IGN);
  certificate_ = std::make_unique<Certificate>(Certificate{makeServerContext()});
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  ::inet_pton(AF_INET, options_.listenAddress.c_str(), &address.sin_addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  // With port 0 in the options the system picks a free one, so the real number is read back. It
  // must be known before the multicast thread starts, because the DNS answer carries it.
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });

  if (options_.multicastDns) {
    // The two reuse options let this socket share port 5353 with another mDNS responder on the
    // machine that sets them too.
    multicastFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(multicastFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(multicastFd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kMdnsPort);
    if (::bind(multicastFd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
      throw std::runtime_error(std::string("cannot bind 5353: ") + std::strerror(errno));
    ip_mreq membership{};
    ::inet_pton(AF_INET, kMdnsGroup, &membership.imr_multiaddr);
    ::inet_pton(AF_INET, options_.multicastInterfaceAddress.c_str(), &membership.imr_interface);
    ::setsockopt(multicastFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    ::setsockopt(multicastFd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface, sizeof membership.imr_interface);
    // Multicast DNS packets are sent with an IP TTL of 255; this is not the lifetime of the
    // records.
    int ttl = 255;
    ::setsockopt(multicastFd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    multicastThread_ = std::thread([this] { multicastLoop(); });
  }
}

// The order matters: the goodbye needs the open socket, the accept thread must end before the list
// of connection threads is taken, and the descriptors may be closed only when no thread polls
// them.
FakeCastReceiver::~FakeCastReceiver() {
  if (multicastFd_ >= 0) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, kMdnsGroup, &group.sin_addr);
    // Records with a TTL of 0 tell listeners to forget this receiver.
    auto goodbye = multicastAnswer(0);
    ::sendto(multicastFd_, goodbye.data(), goodbye.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  char byte = 1;
  [[maybe_unused]] auto written = ::write(wakePipe_[1], &byte, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (multicastThread_.joinable()) multicastThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: finish() in serve() needs mutex_, so joining
    // while holding it would deadlock.
    threads = std::move(connectionThreads_);
  }
  for (auto& thread : threads) thread.join();
  for (int fd : {listenFd_, multicastFd_, wakePipe_[0], wakePipe_[1]})
    if (fd >= 0) ::close(fd);
}

void FakeCastReceiver::acceptLoop() {
  for (;;) {
    if (!waitSocket(listenFd_, wakePipe_[0], POLLIN, -1)) return;
    // Non-blocking, because serve() does its waiting in waitSocket(), where the wake pipe can
    // interrupt it.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::lock_guard lock(mutex_);
    // Returning drops the last reference to the connection, which closes its socket.
    if (stopping_) return;
    connections_.push_back(connection);
    connectionThreads_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeCastReceiver::serve(std::shared_ptr<Connection> connection) {
  // Once out of connections_ the connection gets no more broadcasts and openConnections() falls.
  // Its thread object stays listed until the destructor joins it.
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    connection->open = false;
    std::erase(connections_, connection);
    changed_.notify_all();
  };
  connection->ssl.reset(SSL_new(certificate_->context.get()));
  SSL_set_fd(connection->ssl.get(), connection->fd);
  // Checked between waits of at most 50 ms, so a peer that connects and then says nothing is
  // dropped soon after five seconds.
  const auto handshakeLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int result = SSL_accept(connection->ssl.get());
    if (result == 1) break;
    const int error = SSL_get_error(connection->ssl.get(), result);
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
        std::chrono::steady_clock::now() > handshakeLimit ||
        !waitSocket(connection->fd, wakePipe_[0], error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 50))
      return finish();
  }

  // Partial writes are not enabled, so a positive result means the whole frame went out, and a
  // retry must pass the same bytes, as this loop does.
  auto writeAll = [&](const std::string& bytes) {
    for (;;) {
      const int result = SSL_write(connection->ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (result > 0) return true;
      const int error = SSL_get_error(connection->ssl.get(), result);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
      if (!waitSocket(connection->fd, wakePipe_[0], error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 50)) return false;
    }
  };

  // A sender that hung up may have sent more before it did: after a failed write the connection
  // is still read to its end, so that every message it sent is recorded.
  bool writable = true;
  for (;;) {
    std::deque<std::string> outgoing;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // Frames are taken under the lock and written without it, so a slow peer does not hold up
      // the tests or other connections.
      outgoing.swap(connection->outbox);
    }
    for (const auto& bytes : outgoing) writable = writable && writeAll(bytes);

    if (!waitSocket(connection->fd, wakePipe_[0], POLLIN, kPollMs)) break;
    char chunk[16384];
    bool closed = false;
    // Reads until OpenSSL wants more input. It may hold decrypted bytes that poll() cannot see,
    // and they would lie there until the peer sent something else.
    for (;;) {
      const int result = SSL_read(connection->ssl.get(), chunk, sizeof chunk);
      if (result > 0) {
        connection->buffer.append(chunk, static_cast<size_t>(result));
        continue;
      }
      const int error = SSL_get_error(connection->ssl.get(), result);
      // Only noted here: frames that arrived before the close are still handled below.
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) closed = true;
      break;
    }
    while (connection->buffer.size() >= 4) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(connection->buffer.data());
      const uint32_t length = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
      // Tested before waiting for the body, so a huge length ends the connection at once instead
      // of filling the buffer.
      if (length > kMaxFrame) {
        closed = true;
        break;
      }
      // A frame announcing 10 bytes needs 14 in the buffer; until then the part stays for the next
      // round.
      if (connection->buffer.size() < 4 + length) break;
      Received message;
      const bool decoded = decodeEnvelope(std::string_view(connection->buffer).substr(4, length), message);
      connection->buffer.erase(0, 4 + length);
      if (!decoded) {
        closed = true;
        break;
      }
      handle(*connection, message);
    }
    if (closed) break;
  }
  SSL_shutdown(connection->ssl.get());
  finish();
}

void FakeCastReceiver::handle(Connection& connection, const Received& incoming) {
  Received message = incoming;
  // Parsing without exceptions gives a discarded value for bad JSON, so such a message is still
  // recorded, with an empty type, and then gets no answer.
  json payload = json::parse(message.payload, nullptr, false);
  if (payload.is_object() && payload.contains("type") && payload["type"].is_string())
    message.type = payload["type"].get<std::string>();
  {
    std::lock_guard lock(mutex_);
    received_.push_back(message);
  }
  // Called after the block above has released mutex_, which changed() locks itself.
  changed();
  if (!payload.is_object()) return;

  auto reply = [&](const std::string& ns, const json& answer) {
    std::lock_guard lock(mutex_);
    // Source and destination swap, so the answer comes from the id the sender addressed.
    connection.outbox.push_back(frameOf(message.destinationId, message.sourceId, ns, answer.dump()));
  };
  // Messages of other namespaces, the connection one included, are recorded but not answered.
  if (message.namespaceName == kHeartbeatNs) {
    bool answer = false;
    {
      std::lock_guard lock(mutex_);
      answer = answerHeartbeats_;
    }
    if (answer && message.type == "PING") reply(kHeartbeatNs, {{"type", "PONG"}});
  } else if (message.namespaceName == kReceiverNs) {
    handleReceiver(connection, message, message.payload);
  } else if (message.namespaceName == kMediaNs) {
    handleMedia(connection, message, message.payload);
  }
}

std::string FakeCastReceiver::receiverStatusLocked(int64_t requestId) const {
  json applications = json::array();
  // The caller must hold mutex_. Without a running application the list is empty. The session id
  // doubles as the transport id, so it is the destination that handleMedia() expects.
  if (running_) {
    applications.push_back({{"appId", kApplicationId},
                            {"displayName", "Default Media Receiver"},
                            {"sessionId", sessionId_},
                            {"transportId", sessionId_},
                            {"namespaces", json::array({{{"name", kMediaNs}}})}});
  }
  return json{{"type", "RECEIVER_STATUS"},
              {"requestId", requestId},
              {"status", {{"applications", applications}, {"volume", {{"level", volume_}, {"muted", muted_}}}}}}
      .dump();
}

std::string FakeCastReceiver::mediaStatusLocked(int64_t requestId) const {
  json list = json::array();
  // The caller must hold mutex_. A session id of 0 means nothing was loaded since the last start
  // or stop, and the status list is then empty.
  if (media_.mediaSessionId != 0) {
    json entry{{"mediaSessionId", media_.mediaSessionId},
               {"playerState", media_.playerState},
               {"currentTime", media_.currentTime},
               {"playbackRate", 1},
               {"supportedMediaCommands", 15},
               {"volume", {{"level", 1}, {"muted", false}}}};
    if (!media_.idleReason.empty()) entry["idleReason"] = media_.idleReason;
    if (!mediaJson_.empty()) entry["media"] = json::parse(mediaJson_);
    list.push_back(std::move(entry));
  }
  return json{{"type", "MEDIA_STATUS"}, {"requestId", requestId}, {"status", list}}.dump();
}

void FakeCastReceiver::broadcastLocked(const std::string& sourceId, const std::string& ns, const std::string& payload,
                                       const Connection* except) {
  // The caller must hold mutex_. `except` leaves out the connection that gets a direct answer
  // carrying its own request id.
  for (const auto& connection : connections_)
    if (connection.get() != except) connection->outbox.push_back(frameOf(sourceId, "*", ns, payload));
}

void FakeCastReceiver::changed() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void FakeCastReceiver::handleReceiver(Connection& connection, const Received& message, const std::string& text) {
  // May parse with exceptions on, because handle() has already found the text to be a JSON object.
  // The lock then covers the whole request, so the answer and the broadcast show the same state.
  const json payload = json::parse(text);
  const int64_t requestId = requestIdOf(payload);
  std::lock_guard lock(mutex_);
  auto answer = [&](const std::string& body) {
    connection.outbox.push_back(frameOf(kReceiverId, message.sourceId, kReceiverNs, body));
  };
  if (message.type == "GET_STATUS") {
    answer(receiverStatusLocked(requestId));
  } else if (message.type == "LAUNCH") {
    if (refuseLaunch_ || payload.value("appId", "") != kApplicationId) {
      answer(json{{"type", "LAUNCH_ERROR"}, {"requestId", requestId}, {"reason", "NOT_ALLOWED"}}.dump());
      return;
    }
    // A LAUNCH while the application runs keeps its session. After a stop the next one gets a new
    // id, fake-session-2 after fake-session-1, so messages to the old session no longer match.
    if (!running_) {
      running_ = true;
      sessionId_ = "fake-session-" + std::to_string(++sessionCounter_);
    }
    answer(receiverStatusLocked(requestId));
    broadcastLocked(kReceiverId, kReceiverNs, receiverStatusLocked(0), &connection);
  } else if (message.type == "STOP") {
    running_ = false;
    media_ = Media{};
    mediaJson_.clear();
    answer(receiverStatusLocked(requestId));
    broadcastLocked(kReceiverId, kReceiverNs, receiverStatusLocked(0), &connection);
  } else if (message.type == "SET_VOLUME") {
    const json volume = payload.value("volume", json::object());
    // A field that is missing or of the wrong type keeps its present value, so a request with only
    // a level leaves muted alone.
    if (volume.contains("level") && volume["level"].is_number()) volume_ = volume["level"].get<double>();
    if (volume.contains("muted") && volume["muted"].is_boolean()) muted_ = volume["muted"].get<bool>();
    answer(receiverStatusLocked(requestId));
    broadcastLocked(kReceiverId, kReceiverNs, receiverStatusLocked(0), &connection);
  }
  changed_.notify_all();
}

void FakeCastReceiver::handleMedia(Connection& connection, const Received& message, const std::string& text) {
  const json payload = json::parse(text);
  const int64_t requestId = requestIdOf(payload);
  // Handled before the lock is taken for good: load() locks mutex_ itself and must not hold it
  // during the download.
  if (message.type == "LOAD") {
    bool answer = false;
    {
      std::lock_guard lock(mutex_);
      answer = answerMedia_ && running_ && message.destinationId == sessionId_;
    }
    if (answer) load(connection, message, text);
    return;
  }
  std::lock_guard lock(mutex_);
  // A message for a session that is not running gets no answer at all, not even an error, so its
  // sender has to time out.
  if (!answerMedia_ || !running_ || message.destinationId != sessionId_) return;
  const std::string source = sessionId_;
  auto answer = [&](const std::string& body) {
    connection.outbox.push_back(frameOf(source, message.sourceId, kMediaNs, body));
  };
  if (message.type == "GET_STATUS") {
    answer(mediaStatusLocked(requestId));
    return;
  }
  const bool known = message.type == "PLAY" || message.type == "PAUSE" || message.type == "STOP" || message.type == "SEEK";
  if (!known) {
    answer(json{{"type", "INVALID_REQUEST"}, {"requestId", requestId}, {"reason", "INVALID_COMMAND"}}.dump());
    return;
  }
  // After STOP or the end of the media the session id is still set but the state is IDLE, so
  // further commands are refused like those with a wrong id.
  if (media_.mediaSessionId == 0 || payload.value("mediaSessionId", int64_t(0)) != media_.mediaSessionId ||
      media_.playerState == "IDLE") {
    answer(json{{"type", "INVALID_REQUEST"}, {"requestId", requestId}, {"reason", "INVALID_MEDIA_SESSION_ID"}}.dump());
    return;
  }
  if (message.type == "PLAY") {
    media_.playerState = "PLAYING";
  } else if (message.type == "PAUSE") {
    media_.playerState = "PAUSED";
  } else if (message.type == "STOP") {
    media_.playerState = "IDLE";
    media_.idleReason = "CANCELLED";
  } else {
    // An absolute time is taken first and a relative one added to it. At 30 seconds a relativeTime
    // of -50 gives -20, which is clamped to 0. Without a known resumeState the player state stays
    // as it was.
    double target = media_.currentTime;
    if (payload.contains("currentTime") && payload["currentTime"].is_number()) target = payload["currentTime"].get<double>();
    if (payload.contains("relativeTime") && payload["relativeTime"].is_number())
      target += payload["relativeTime"].get<double>();
    media_.currentTime = std::clamp(target, 0.0, media_.duration);
    const std::string resume = payload.value("resumeState", "");
    if (resume == "PLAYBACK_START") media_.playerState = "PLAYING";
    if (resume == "PLAYBACK_PAUSE") media_.playerState = "PAUSED";
  }
  answer(mediaStatusLocked(requestId));
  broadcastLocked(source, kMediaNs, mediaStatusLocked(0), &connection);
  changed_.notify_all();
}

void FakeCastReceiver::load(Connection& connection, const Received& message, const std::string& text) {
  const json payload = json::parse(text);
  const int64_t requestId = requestIdOf(payload);
  const json media = payload.value("media", json::object());
  const std::string url = media.value("contentId", "");
  // Works in two locked steps with the download between them, so tests and other senders can see
  // BUFFERING meanwhile. It runs on the connection's own thread, so the requesting sender gets
  // nothing, not even the BUFFERING status, until the download ends.
  std::string source;
  {
    std::lock_guard lock(mutex_);
    source = sessionId_;
    media_ = Media{};
    // The first load of the first session gets 110, and a load after one finished fetch 111.
    media_.mediaSessionId = 100 + sessionCounter_ * 10 + static_cast<int64_t>(fetches_.size());
    media_.contentId = url;
    media_.playerState = "BUFFERING";
    media_.currentTime = payload.value("currentTime", 0.0);
    media_.duration = media.contains("duration") && media["duration"].is_number() ? media["duration"].get<double>()
                                                                                   : kDefaultDuration;
    mediaJson_ = media.dump();
    // Goes to the requester too, since its direct answer comes only after the fetch.
    broadcastLocked(source, kMediaNs, mediaStatusLocked(0));
  }
  changed();

  // The receiver fetches the content itself, as a real one does.
  Fetch fetch{url, 0, 0};
  if (CurlPtr curl{curl_easy_init()}) {
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fetch.bytes);
    // curl reads these options as long, hence the suffix. The timeout bounds how long a dead URL
    // blocks the thread, and NOSIGNAL keeps curl from using signals in a threaded process.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode result = curl_easy_perform(curl.get());
    // A write error is how collect() ends a long download, and the HTTP status is valid by then.
    // Other errors leave the status at 0, which counts as failed.
    if (result == CURLE_OK || result == CURLE_WRITE_ERROR) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &fetch.status);
  }
  // An empty body fails the load even with status 200.
  const bool ok = fetch.status >= 200 && fetch.status < 300 && fetch.bytes > 0;

  std::lock_guard lock(mutex_);
  fetches_.push_back(fetch);
  if (ok) {
    media_.playerState = payload.value("autoplay", true) ? "PLAYING" : "PAUSED";
    connection.outbox.push_back(frameOf(source, message.sourceId, kMediaNs, mediaStatusLocked(requestId)));
  } else {
    media_.playerState = "IDLE";
    media_.idleReason = "ERROR";
    connection.outbox.push_back(frameOf(source, message.sourceId, kMediaNs,
                                        json{{"type", "LOAD_FAILED"}, {"requestId", requestId}}.dump()));
  }
  // On success the requester already has this status in its answer. LOAD_FAILED carries none, so
  // after a failure the broadcast includes the requester.
  broadcastLocked(source, kMediaNs, mediaStatusLocked(0), ok ? &connection : nullptr);
  changed_.notify_all();
}

void FakeCastReceiver::setRefuseLaunch(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseLaunch_ = refuse;
}

void FakeCastReceiver::setAnswerHeartbeats(bool answer) {
  std::lock_guard lock(mutex_);
  // While false, a PING is still recorded but gets no PONG.
  answerHeartbeats_ = answer;
}

void FakeCastReceiver::setAnswerMedia(bool answer) {
  std::lock_guard lock(mutex_);
  // While false, media messages are recorded and left without an answer.
  answerMedia_ = answer;
}

void FakeCastReceiver::ping() {
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_)
    connection->outbox.push_back(frameOf(kReceiverId, "sender-0", kHeartbeatNs, R"({"type":"PING"})"));
}

void FakeCastReceiver::sendGarbage(Garbage garbage) {
  std::string bytes;
  switch (garbage) {
    case Garbage::undecodableEnvelope:
      // A correct length of 6, then a key for a varint whose five bytes all promise another one,
      // so getVarint() style decoding runs out of input. The explicit sizes keep the zero bytes,
      // at which a plain C string would end.
      bytes = std::string("\0\0\0\x06", 4) + std::string("\x00\xff\xff\xff\xff\xff", 6);
      break;
    case Garbage::oversizedLength:
      // Announces 2147483647 bytes and sends four.
      bytes = std::string("\x7f\xff\xff\xff", 4) + "xxxx";
      break;
    case Garbage::badJson:
      // The frame and envelope are good; only the JSON breaks off.
      bytes = frameOf(kReceiverId, "sender-0", kReceiverNs, "{\"type\": \"RECEIVER_STATUS\", ");
      break;
    case Garbage::unknownNamespace:
      bytes = frameOf(kReceiverId, "sender-0", "urn:x-cast:com.example.unknown", R"({"type":"HELLO"})");
      break;
  }
  std::lock_guard lock(mutex_);
  for (const auto& connection : connections_) connection->outbox.push_back(bytes);
}

void FakeCastReceiver::advanceMedia(double seconds) {
  std::lock_guard lock(mutex_);
  // The position does not move by itself: during playback it advances only through this call. With
  // 95 of 100 seconds played, advancing by 10 stops at 100 and ends the media as FINISHED.
  if (media_.playerState != "PLAYING") return;
  media_.currentTime += seconds;
  if (media_.currentTime >= media_.duration) {
    media_.currentTime = media_.duration;
    media_.playerState = "IDLE";
    media_.idleReason = "FINISHED";
  }
  broadcastLocked(sessionId_, kMediaNs, mediaStatusLocked(0));
  changed_.notify_all();
}

void FakeCastReceiver::stopApplication() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  running_ = false;
  media_ = Media{};
  mediaJson_.clear();
  // No sender asked for this stop, so each connection gets the status with request id 0.
  broadcastLocked(kReceiverId, kReceiverNs, receiverStatusLocked(0));
  changed_.notify_all();
}

std::vector<FakeCastReceiver::Received> FakeCastReceiver::received() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can look through it while connection threads go on recording.
  return received_;
}

size_t FakeCastReceiver::receivedCount(const std::string& type) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(received_.begin(), received_.end(), [&](const Received& message) { return message.type == type; }));
}

std::vector<FakeCastReceiver::Fetch> FakeCastReceiver::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

FakeCastReceiver::Media FakeCastReceiver::media() const {
  std::lock_guard lock(mutex_);
  return media_;
}

double FakeCastReceiver::volume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

bool FakeCastReceiver::muted() const {
  std::lock_guard lock(mutex_);
  return muted_;
}

bool FakeCastReceiver::applicationRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::string FakeCastReceiver::sessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

int FakeCastReceiver::openConnections() const {
  std::lock_guard lock(mutex_);
  // Counts connections from accept on, so those still in the TLS handshake are included.
  return static_cast<int>(connections_.size());
}

bool FakeCastReceiver::waitFor(const std::function<bool()>& condition, double seconds) const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition runs without the lock, because the accessors it is likely to call lock mutex_
  // themselves. A change between the check and the wait could be missed, so each wait lasts at
  // most 20 ms before the next check.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

std::string FakeCastReceiver::multicastAnswer(uint32_t ttl) const {
  const std::string service = "_googlecast._tcp.local";
  const std::string instance = options_.modelName + "-" + options_.deviceId + "." + service;
  const std::string host = options_.deviceId + ".local";
  DnsWriter writer;
  writer.header(1, 3);
  // Other receivers share the service name, so this record does not ask listeners to flush their
  // cache; the other three belong to this device alone.
  auto at = writer.record(service, 12, false, ttl);
  writer.name(instance);
  writer.endRecord(at);

  at = writer.record(instance, 33, true, ttl);
  // A service record holds priority, weight, port and target host, in this order.
  writer.u16(0);
  writer.u16(0);
  writer.u16(port_);
  writer.name(host);
  writer.endRecord(at);

  at = writer.record(instance, 16, true, ttl);
  const std::vector<std::string> texts{"id=" + options_.deviceId,    "cd=0123456789",
                                       "rm=",                        "ve=" + options_.version,
                                       "md=" + options_.modelName,   "ic=" + options_.iconPath,
                                       "fn=" + options_.friendlyName, "ca=" + std::to_string(options_.capabilities),
                                       "st=0",                       "bs=FA8FCA000000",
                                       "nf=1",                       "rs="};
  for (const std::string& text : texts) {
    // Each text is preceded by one length byte, which limits it to 255 bytes.
    writer.raw(std::string(1, static_cast<char>(text.size())));
    writer.raw(text);
  }
  writer.endRecord(at);

  at = writer.record(host, 1, true, ttl);
  // When listening on all interfaces the interface address is announced instead, since a sender
  // cannot connect to the wildcard. inet_pton() stores network order, so the four bytes are copied
  // as they are.
  in_addr address{};
  ::inet_pton(AF_INET, options_.listenAddress == "0.0.0.0" ? options_.multicastInterfaceAddress.c_str()
                                                            : options_.listenAddress.c_str(),
              &address);
  writer.raw(std::string_view(reinterpret_cast<const char*>(&address), 4));
  writer.endRecord(at);
  return writer.bytes();
}

void FakeCastReceiver::multicastLoop() {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kMdnsPort);
  ::inet_pton(AF_INET, kMdnsGroup, &group.sin_addr);
  // Built once, as the options and port it uses do not change, and sent unasked so that listeners
  // learn of the receiver at once.
  const std::string answer = multicastAnswer(options_.recordTtl);
  ::sendto(multicastFd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);

  char packet[9000];
  for (;;) {
    if (!waitSocket(multicastFd_, wakePipe_[0], POLLIN, -1)) return;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size =
        ::recvfrom(multicastFd_, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    // A DNS header has 12 bytes; a failed receive, which gives -1, is skipped here too.
    if (size < 12) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet);
    if (bytes[2] & 0x80) continue;  // an answer, not a query
    // A query that names the service anywhere gets the full answer; enough for a test peer.
    const std::string_view text(packet, static_cast<size_t>(size));
    // Names travel as labels with a length byte in front, 11 for the first and 4 for the second,
    // so the search includes those bytes.
    if (text.find("\x0b_googlecast\x04_tcp") == std::string_view::npos) continue;
    // A query from a port other than 5353 comes from a simple resolver that does not listen to the
    // group, so the answer goes straight back to it.
    const bool legacy = ntohs(from.sin_port) != kMdnsPort;
    const sockaddr_in& to = legacy ? from : group;
    ::sendto(multicastFd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

}  // namespace testsupport
