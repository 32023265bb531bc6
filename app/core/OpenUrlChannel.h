#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

// Hands the URLs that the desktop opens with the app ("kelobma://oauthCallback?code=...") to the
// instance already running: the desktop starts a new process for each URL, but the sign-in that
// waits for it lives in the first one. The running instance listens on a Unix socket in the
// user's config folder (readable by the user only); a new process sends its URL there and leaves.
//
// Thread contract: `handler` runs on the channel's own listening thread, once per URL received;
// it must only hand the URL on (post to the main queue).
class OpenUrlChannel {
 public:
  static constexpr size_t kMaxUrlLength = 8192;

  // "open-url.sock" in the app's config folder.
  static std::filesystem::path defaultPath();
  // True when a running instance took `url`.
  static bool send(const std::filesystem::path& path, const std::string& url);

  // Listens at `path`, replacing a socket file that no instance answers on any more. When another
  // instance listens there already, this one does not listen (`isListening` is false).
  OpenUrlChannel(std::filesystem::path path, std::function<void(std::string url)> handler);
  ~OpenUrlChannel();
  OpenUrlChannel(const OpenUrlChannel&) = delete;
  OpenUrlChannel& operator=(const OpenUrlChannel&) = delete;

  bool isListening() const { return listener_ >= 0; }

 private:
  void serve();

  std::filesystem::path path_;
  std::function<void(std::string)> handler_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
