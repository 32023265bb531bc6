#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct FakeCastReceiverOptions {
  std::string deviceId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  std::string friendlyName = "Fake TV";
  std::string modelName = "Chromecast";
  std::string version = "12";
  std::string iconPath = "/setup/icon.png";
  unsigned capabilities = 5;  // video out and audio out
  std::string listenAddress = "127.0.0.1";
  uint16_t port = 0;  // 0: the system chooses
  // Multicast DNS: answer queries for _googlecast._tcp.local and announce at start. Only inside
  // a test network namespace, never in the machine's own: the traffic would leave the machine.
  bool multicastDns = false;
  std::string multicastInterfaceAddress;  // the address of the interface to answer on
  uint32_t recordTtl = 120;
};

// A cast receiver for tests, speaking the real protocol: TLS with a self-signed certificate made
// at start, length-framed envelopes encoded here by hand (independently of the sender's code),
// the connection, heartbeat, receiver and media channels, and a media session that really
// fetches the content URL it is given. Media time moves only when the test says so
// (advanceMedia), so statuses are deterministic.
//
// Each connection has its own thread; the scripting and observing members may be called from
// any thread. The destructor closes everything (and says goodbye over multicast DNS).
class FakeCastReceiver {
 public:
  static constexpr const char* kApplicationId = "CC1AD845";
  // A media duration used when the load gives none.
  static constexpr double kDefaultDuration = 60.0;

  // One envelope as received, with the payload's "type" when it has one.
  struct Received {
    std::string sourceId;
    std::string destinationId;
    std::string namespaceName;
    std::string type;
    std::string payload;
  };

  struct Media {
    int64_t mediaSessionId = 0;  // 0: no media session
    std::string contentId;
    std::string playerState = "IDLE";
    std::string idleReason;
    double currentTime = 0;
    double duration = 0;
  };

  struct Fetch {
    std::string url;
    long status = 0;  // HTTP status; 0 when the transfer failed
    size_t bytes = 0;
  };

  enum class Garbage {
    undecodableEnvelope,  // a frame whose body is not an envelope
    oversizedLength,      // a length header far above the 64 KiB limit
    badJson,              // a receiver-channel message whose payload is not JSON
    unknownNamespace,     // a well-formed message on a channel nobody speaks
  };

  explicit FakeCastReceiver(FakeCastReceiverOptions options = {});
  ~FakeCastReceiver();
  FakeCastReceiver(const FakeCastReceiver&) = delete;
  FakeCastReceiver& operator=(const FakeCastReceiver&) = delete;

  const FakeCastReceiverOptions& options() const { return options_; }
  const std::string& address() const { return options_.listenAddress; }
  uint16_t port() const { return port_; }

  // --- scripting ---
  // Answer LAUNCH with LAUNCH_ERROR.
  void setRefuseLaunch(bool refuse);
  // When off the receiver goes quiet on the heartbeat channel: no PONG, no PING of its own.
  void setAnswerHeartbeats(bool answer);
  // When off, requests on the media channel go unanswered.
  void setAnswerMedia(bool answer);
  // Sends a ping to every connection; the sender should answer with a pong.
  void ping();
  // Sends garbage on every open connection.
  void sendGarbage(Garbage garbage);
  // Moves playing media on by `seconds`; reaching the duration finishes it (IDLE, FINISHED).
  void advanceMedia(double seconds);
  // Stops the application as another sender would; connected senders are told.
  void stopApplication();

  // --- observing ---
  std::vector<Received> received() const;
  size_t receivedCount(const std::string& type) const;
  std::vector<Fetch> fetches() const;
  Media media() const;
  double volume() const;
  bool muted() const;
  bool applicationRunning() const;
  std::string sessionId() const;
  int openConnections() const;
  // Waits (real time, bounded) until `condition` holds; it may call the members above.
  bool waitFor(const std::function<bool()>& condition, double seconds = 5.0) const;

 private:
  struct Connection;
  struct Certificate;

  void acceptLoop();
  void serve(std::shared_ptr<Connection> connection);
  void handle(Connection& connection, const Received& message);
  void handleReceiver(Connection& connection, const Received& message, const std::string& payload);
  void handleMedia(Connection& connection, const Received& message, const std::string& payload);
  void load(Connection& connection, const Received& message, const std::string& payload);
  // Under mutex_:
  std::string receiverStatusLocked(int64_t requestId) const;
  std::string mediaStatusLocked(int64_t requestId) const;
  // To every connection but `except`, which has its answer already.
  void broadcastLocked(const std::string& sourceId, const std::string& namespaceName, const std::string& payload,
                       const Connection* except = nullptr);
  void changed();

  void multicastLoop();
  std::string multicastAnswer(uint32_t ttl) const;

  FakeCastReceiverOptions options_;
  std::unique_ptr<Certificate> certificate_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  int multicastFd_ = -1;
  std::thread acceptThread_;
  std::thread multicastThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> connectionThreads_;
  std::vector<Received> received_;
  std::vector<Fetch> fetches_;
  bool refuseLaunch_ = false;
  bool answerHeartbeats_ = true;
  bool answerMedia_ = true;
  bool running_ = false;
  std::string sessionId_;
  int sessionCounter_ = 0;
  double volume_ = 0.5;
  bool muted_ = false;
  Media media_;
  std::string mediaJson_;  // the "media" object of the current load, as the sender sent it
};

}  // namespace testsupport
