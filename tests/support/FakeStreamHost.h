#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A stand-in for a video site's stream host on 127.0.0.1: every GET is answered with a stream of
// `size()` bytes whose byte at position i is `byteAt(i)`, so any piece can be checked against its
// position. It honours a single "Range: bytes=a-b" or "bytes=a-" (206) unless told to ignore
// ranges (then 200 with the whole stream), can close the connection after a number of body bytes,
// or answer every request with an HTML error page. Made with a file, it serves that file's bytes
// instead of the pattern, so that a real player can play what it fetches. One request per
// connection, each on its own thread; the destructor closes every connection at once.
class FakeStreamHost {
 public:
  struct Request {
    std::string target;
    std::optional<std::string> range;
    std::optional<std::string> cookie;
  };

  explicit FakeStreamHost(uint64_t size);
  // The file is read whole now; a file that cannot be read is served as an empty stream.
  explicit FakeStreamHost(const std::filesystem::path& file);
  ~FakeStreamHost();
  FakeStreamHost(const FakeStreamHost&) = delete;
  FakeStreamHost& operator=(const FakeStreamHost&) = delete;

  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(const std::string& target = "/videoplayback?id=test") const;
  int port() const { return port_; }
  uint64_t size() const { return size_; }

  void setHonoursRanges(bool honours) { honoursRanges_ = honours; }
  // Body bytes sent before the connection is closed; absent: the whole body.
  void setDropAfter(std::optional<uint64_t> bytes);
  // A status other than 0 answers every request with it and a small HTML page.
  void setErrorStatus(int status) { errorStatus_ = status; }

  std::vector<Request> requests() const;
  // Connections still being answered.
  size_t openConnections() const;
  // Body bytes written to all connections so far.
  uint64_t bytesSent() const { return bytesSent_; }

  // The pattern a host made with a size serves.
  static uint8_t byteAt(uint64_t position);
  // The index of the first byte of `piece` that differs from the stream at `position`, or absent.
  static std::optional<size_t> firstMismatch(std::string_view piece, uint64_t position);

 private:
  FakeStreamHost(uint64_t size, std::optional<std::string> content);
  void acceptLoop();
  void serve(int fd);

  // The file's bytes; absent: the pattern.
  const std::optional<std::string> content_;
  const uint64_t size_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> honoursRanges_{true};
  std::atomic<int> errorStatus_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::optional<uint64_t> dropAfter_;
  std::vector<Request> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> connections_;
};

}  // namespace testsupport
