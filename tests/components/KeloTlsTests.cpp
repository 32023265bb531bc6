// The framework's services are reached over https with the system's trust store: a server whose
// certificate comes from an authority the system does not trust must be refused, and nothing of
// the request (no bearer token, no helpdesk key) may reach it.
#include "components/KeloAccount/KeloClient.h"
#include "components/support/FDNetworkHelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ServiceConfiguration.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

namespace {

// Makes a deleter type out of a C release function. The function is part of the type, so the smart
// pointers below store no function pointer and cannot be given the wrong one at run time.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is ruled out because two owners would close the same descriptor, and the second close
  // could hit an unrelated one that has since taken the number.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A test authority and a server certificate for 127.0.0.1 that it signed, made by the openssl
// command-line tool.
bool makeCertificates(const std::filesystem::path& dir) {
  // Names the server's address inside the certificate, so it matches the URL the clients use and
  // the unknown authority is left as the reason for a refusal.
  testsupport::writeFile(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
  std::string d = dir.string();
  std::string script =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
      "-days 1 -subj '/CN=Kelo Test CA' && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1 "
      "-extfile ext.cnf";
  // The parentheses make the redirection cover the whole chain. Since the steps are joined by &&,
  // the exit status is 0 only if each of them succeeded.
  return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

// Answers every request on one TLS connection at a time with the same small envelope; counts
// the handshakes that failed and the requests it read.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : context_(SSL_CTX_new(TLS_server_method())) {
    ready_ = context_ && SSL_CTX_use_certificate_file(context_.get(), (dir / "server.crt").c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_use_PrivateKey_file(context_.get(), (dir / "server.key").c_str(), SSL_FILETYPE_PEM) == 1;
    listen_ = std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks a free one on bind, and getsockname
    // writes it back into address. The && chain stops at the first failure and leaves ready_
    // false.
    ready_ = ready_ && ::bind(listen_->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listen_->get(), 8) == 0 &&
             ::getsockname(listen_->get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    // Started last, when the context and the listening socket are complete, because the loop uses
    // both at once.
    if (ready_) thread_ = std::thread([this] { loop(); });
  }
  ~TlsServer() {
    // The flag is set before the join, otherwise the loop would not end. Joining here, in the
    // destructor's body, keeps the members alive until the thread has stopped using them.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool ready() const { return ready_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Waits (real time, bounded) until `count` handshakes have failed: the client gives up before
  // the server's side of the handshake returns.
  bool waitForFailedHandshakes(int count, double seconds) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting too, so failures that happened before this call are
    // counted and no wake-up can be missed.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return failed_ >= count; });
  }
  int requests() const { return requests_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{listen_->get(), POLLIN, 0};
      // Wakes at least every 50 ms without a connection, so that stop_ is noticed soon.
      if (::poll(&p, 1, 50) <= 0) continue;
      Socket connection(::accept4(listen_->get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      // A client that connects and then stays silent would otherwise hold a read, and with it the
      // destructor's join, without end.
      timeval timeout{2, 0};
      ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      SslPtr ssl(SSL_new(context_.get()));
      SSL_set_fd(ssl.get(), connection.get());
      // A client that rejects the certificate breaks off the handshake, which shows up here as a
      // failed accept.
      if (SSL_accept(ssl.get()) != 1) {
        {
          std::lock_guard lock(mutex_);
          ++failed_;
        }
        changed_.notify_all();
        // OpenSSL keeps errors in a queue per thread. Emptying it keeps this failure from being
        // taken for one of the next connection.
        ERR_clear_error();
        continue;
      }
      char buffer[4096];
      if (SSL_read(ssl.get(), buffer, sizeof buffer) > 0) {
        // Counted before the answer is written, so a client that has received the answer can rely
        // on the count including its request.
        ++requests_;
        // A complete, valid profile answer: if the client under test did accept the certificate,
        // its fetch would succeed and the test would notice, instead of failing for some other
        // reason.
        std::string body = R"({"code":0,"msg":"ok","result":{"user_id":"1","account":"a","user_name":"u"}})";
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
        SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl.get());
      }
    }
  }

  SslCtxPtr context_;
  std::unique_ptr<Socket> listen_;
  bool ready_ = false;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int failed_ = 0;  // guarded by mutex_
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A client that trusts the test authority: proves the server itself works, so that a refusal
// elsewhere can only come from the certificate check.
std::string fetchTrusting(const std::filesystem::path& caFile, int port) {
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  // Any failure gives an empty string, in which the caller's search for the status line finds
  // nothing.
  if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) return {};
  // An OpenSSL client does not verify its peer by default. Without this line the handshake would
  // succeed with any certificate and prove nothing about this one.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  SslPtr ssl(SSL_new(context.get()));
  SSL_set_fd(ssl.get(), connection.get());
  SSL_set1_host(ssl.get(), "127.0.0.1");
  if (SSL_connect(ssl.get()) != 1) return {};
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection; the Content-Length is not looked at.
  for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

class KeloTlsTest : public testsupport::AppTest {
 protected:
  void TearDown() override {
    // The override is held by a shared object and names a server that is gone after the test, so
    // it must not reach later tests.
    foundation::ServiceConfiguration::shared().setOverrideForTesting({});
    AppTest::TearDown();
  }
};

TEST_F(KeloTlsTest, AnUntrustedAuthorityIsRefusedBeforeAnythingIsSent) {
  testsupport::TempDir certificates;
  ASSERT_TRUE(makeCertificates(certificates.path())) << "the openssl command-line tool failed";
  TlsServer server(certificates.path());
  ASSERT_TRUE(server.ready());
  ASSERT_NE(fetchTrusting(certificates / "ca.crt", server.port()).find("HTTP/1.1 200"), std::string::npos);
  // This one request is the baseline for the final check.
  ASSERT_EQ(server.requests(), 1);

  KeloClient::configure(server.url(), "ovz-seypkz", "secret", "kelobma://oauthCallback");
  std::optional<KeloClient::ProfileResult> profile;
  KeloClient::shared()->getUserProfile([&](KeloClient::ProfileResult result) { profile = std::move(result); });
  ASSERT_TRUE(dispatch::main().runUntil([&] { return profile.has_value(); }, peerlimits::seconds(peerlimits::kAnswer)));
  ASSERT_TRUE(std::holds_alternative<KeloError>(*profile));
  // A transport error, not an HTTP status: the exchange ended before there was any answer to read.
  EXPECT_EQ(std::get<KeloError>(*profile).kind, KeloError::Kind::transport);

  foundation::ServiceConfiguration::shared().setOverrideForTesting(
      {{"helpdesk.baseURL", server.url()}, {"helpdesk.apiKey", "key"}});
  // The outer optional says whether the callback has run, the inner one holds the error it was
  // given. A single optional could not tell "not called yet" from "called without an error".
  std::optional<std::optional<std::string>> ticketError;
  FDNetworkHelper::viewTicket("1", [&](std::optional<nlohmann::json>, std::optional<std::string> error) { ticketError = error; });
  ASSERT_TRUE(
      dispatch::main().runUntil([&] { return ticketError.has_value(); }, peerlimits::seconds(peerlimits::kAnswer)));
  EXPECT_TRUE(*ticketError);

  // One failure is expected from the profile fetch and one from the ticket request. Waiting for
  // both makes sure the server is done with them before its request count is read.
  EXPECT_TRUE(server.waitForFailedHandshakes(2, 5.0));
  EXPECT_EQ(server.requests(), 1) << "only the trusting client got through";
}

}  // namespace
