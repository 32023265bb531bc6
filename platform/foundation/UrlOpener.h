#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Hands URLs to the desktop: the web browser, the mail program, or whatever application registered
// a custom scheme.
//
// Opening runs "xdg-open URL" (no shell, the URL one argument) and never waits for it: the child
// is reaped on a helper thread, which reports its exit status. Only schemes the caller names are
// opened, so that a URL from a remote list cannot open a file or start an arbitrary handler.
//
// `canOpen` asks "xdg-mime query default x-scheme-handler/SCHEME" whether some application takes
// the scheme; web and mail schemes are asked the same way. A scheme with characters outside
// [a-z0-9+.-] (compared in lower case), or not starting with a letter, is answered no without
// running anything. The question blocks the caller for at most `queryTimeout` seconds; the helper
// is killed after that and the answer is no.
//
// Thread contract: every method may be called from any thread. Completions run on the main queue.
class UrlOpener {
 public:
  // Whether the desktop took the URL (xdg-open ended with status 0). Runs on the main queue.
  using Completion = std::function<void(bool opened)>;

  static constexpr double kDefaultQueryTimeoutSeconds = 2.0;

  static UrlOpener& shared();

  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;

  // Whether an application takes URLs of `url`'s scheme. False for text that is not a URL.
  bool canOpen(std::string_view url);

  // Opens `url` when its scheme is one of `allowedSchemes` (compared without regard to case).
  // Returns whether the opener was started; `completion`, when given, runs exactly once, with false
  // at once (posted) when it was not.
  bool open(std::string_view url, const std::vector<std::string>& allowedSchemes, Completion completion = {});

  void setQueryTimeout(double seconds);
  double queryTimeout() const;

  // The lower-case scheme of `url` when it is a URL with a scheme this class will ask about.
  static std::optional<std::string> schemeOf(std::string_view url);

  // --- Tests ---
  // Replaces the desktop: `canOpen` answers yes for exactly `openableSchemes` (lower case) and
  // `open` records the URL and completes with true, running nothing. The scheme checks stay.
  void startRecordingForTesting(std::set<std::string> openableSchemes);
  // The URLs `open` accepted since recording started, in order.
  std::vector<std::string> recordedUrlsForTesting() const;
  // Back to the real desktop and the default time-out.
  void stopRecordingForTesting();

 private:
  UrlOpener() = default;

  struct Recorder {
    std::set<std::string> openableSchemes;
    std::vector<std::string> urls;
  };

  mutable std::mutex mutex_;  // guards the fields below
  double queryTimeout_ = kDefaultQueryTimeoutSeconds;
  std::optional<Recorder> recorder_;
};

}  // namespace foundation
