/*
 * Asks the desktop about URLs and hands them to it through child processes. Both `canOpen` and
 * `open` first pass the text through `schemeOf`, so nothing runs for text that does not parse as a
 * URL with a scheme. `canOpen` then waits for xdg-mime up to a deadline, while `open` starts
 * xdg-open and reports later on the main queue. A recorder, when set, answers in place of both
 * programs; it and the time-out are shared state under `mutex_`, which is not held while a child
 * is waited for.
 */
#include "platform/foundation/UrlOpener.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A handler's desktop-file name is short; anything longer is not an answer worth reading.
constexpr size_t kMaxQueryAnswerBytes = 4096;

// Never negative, since poll takes a negative time-out as no limit. The upper bound also means
// that a child silent for 60 seconds is given up, even under a longer time-out.
int millisecondsUntil(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

// Runs "xdg-mime query default x-scheme-handler/SCHEME"; true when it names a handler in time.
bool queryHandler(const std::string& scheme, double timeoutSeconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeoutSeconds));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  const auto pid =
      ChildProcess::spawn({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, writeEnd.get(), true);
  // While this process holds a write end, the read below would not see the end of the output after
  // the child exits.
  writeEnd.close();
  if (!pid) return false;

  std::string answer;
  bool ended = false;  // the child closed its output
  while (!ended && answer.size() < kMaxQueryAnswerBytes) {
    pollfd entry{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    // The retry computes the remaining time afresh, so interruptions do not extend the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
    } else {
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  int status = 0;
  // Closed output does not prove that the child has exited, so the exit is awaited under the same
  // deadline. A time-out or an answer that reaches the size limit ends with the child killed and
  // reaped.
  if (!ended || !ChildProcess::waitUntil(*pid, deadline, status)) {
    ChildProcess::killAndReap(*pid);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // A successful run that prints only white space counts as no handler.
  return answer.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Posting instead of calling lets `open` use this while it holds `mutex_`: a completion that calls
// back into the opener does not run under that lock.
void complete(const UrlOpener::Completion& completion, bool opened) {
  if (!completion) return;
  dispatch::main().async([completion, opened] { completion(opened); });
}

}  // namespace

UrlOpener& UrlOpener::shared() {
  static auto* instance = new UrlOpener();  // used by helper threads until exit
  return *instance;
}

std::optional<std::string> UrlOpener::schemeOf(std::string_view url) {
  const auto parsed = Url::parse(url);
  if (!parsed || parsed->scheme().empty()) return std::nullopt;
  std::string scheme = toLowerAscii(parsed->scheme());
  if (scheme.front() < 'a' || scheme.front() > 'z') return std::nullopt;
  const bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
  });
  if (!plain) return std::nullopt;
  return scheme;
}

bool UrlOpener::canOpen(std::string_view url) {
  const auto scheme = schemeOf(url);
  if (!scheme) return false;
  double timeout = 0;
  {
    // The time-out is copied so that the lock is released before the query, which may block for
    // that long.
    std::lock_guard lock(mutex_);
    if (recorder_) return recorder_->openableSchemes.count(*scheme) > 0;
    timeout = queryTimeout_;
  }
  return queryHandler(*scheme, timeout);
}

bool UrlOpener::open(std::string_view url, const std::vector<std::string>& allowedSchemes, Completion completion) {
  const auto scheme = schemeOf(url);
  // Requiring `scheme` matters because hasScheme looks at the prefix alone and would accept "http:
  // x", which is no URL. An empty list allows nothing.
  const bool allowed = scheme && std::any_of(allowedSchemes.begin(), allowedSchemes.end(),
                                             [&](const std::string& name) { return hasScheme(url, name); });
  if (!allowed) {
    complete(completion, false);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (recorder_) {
      // Reached only after the scheme check, so refused URLs are not recorded.
      recorder_->urls.emplace_back(url);
      complete(completion, true);
      return true;
    }
  }
  if (!ChildProcess::startDetached({"xdg-open", std::string(url)},
                                   [completion](bool opened) { complete(completion, opened); })) {
    // No child means no exit status to report, so the failure is posted here.
    complete(completion, false);
    return false;
  }
  return true;
}

void UrlOpener::setQueryTimeout(double seconds) {
  std::lock_guard lock(mutex_);
  // Negative values and NaN become 0, with which poll does not wait at all.
  queryTimeout_ = std::max(0.0, seconds);
}

double UrlOpener::queryTimeout() const {
  std::lock_guard lock(mutex_);
  return queryTimeout_;
}

void UrlOpener::startRecordingForTesting(std::set<std::string> openableSchemes) {
  std::lock_guard lock(mutex_);
  // Starting again discards the URLs recorded so far.
  recorder_ = Recorder{std::move(openableSchemes), {}};
}

std::vector<std::string> UrlOpener::recordedUrlsForTesting() const {
  std::lock_guard lock(mutex_);
  return recorder_ ? recorder_->urls : std::vector<std::string>{};
}

void UrlOpener::stopRecordingForTesting() {
  std::lock_guard lock(mutex_);
  recorder_.reset();
  queryTimeout_ = kDefaultQueryTimeoutSeconds;
}

}  // namespace foundation
