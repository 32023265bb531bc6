#include "tests/peers/RunningApp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/foundation/FileDescriptor.h"

namespace peertest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollInterval = 100ms;

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

RunningApp::RunningApp(testsupport::PeerNetwork& network, const std::vector<std::string>& environment) {
  const fs::path home = network.workDir() / "home";
  const fs::path data = home / "data";
  const fs::path runtime = home / "runtime";
  documents_ = data / "BeamoraPRO";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::string> command{"env",
                                   "HOME=" + home.string(),
                                   "XDG_DATA_HOME=" + data.string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                                   "XDG_RUNTIME_DIR=" + runtime.string(),
                                   "QT_QPA_PLATFORM=offscreen"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(BMA_APP_BINARY);
  process_ = network.runInApp(command);
}

std::string RunningApp::logText() const {
  if (!fs::exists(logFile())) return "(none)";
  // A rotated log keeps the earlier lines in the previous file.
  const fs::path previous = documents_ / "bmalog.1.txt";
  return (fs::exists(previous) ? readWhole(previous) : std::string()) + readWhole(logFile());
}

std::uintmax_t RunningApp::logBytes() const {
  std::uintmax_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(documents_, error)) {
    if (entry.path().filename().string().rfind("bmalog", 0) == 0 && entry.is_regular_file(error))
      total += entry.file_size(error);
  }
  return total;
}

bool RunningApp::waitForLogLine(const std::vector<std::string>& parts, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (fs::exists(logFile())) {
      const std::string text = logText();
      size_t start = 0;
      while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (std::all_of(parts.begin(), parts.end(), [&](const auto& part) { return line.find(part) != line.npos; }))
          return true;
        start = end + 1;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<std::size_t> RunningApp::residentBytes() const {
  if (!process_) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmRSS:  1234 kB"
  }
  return std::nullopt;
}

std::optional<int> RunningApp::mediaServerPort(std::chrono::milliseconds limit) const {
  static const std::regex startLine("start http server listen to port ([0-9]+)");
  const auto deadline = Clock::now() + limit;
  while (true) {
    const std::string text = logText();
    std::smatch match;
    if (std::regex_search(text, match, startLine)) return std::stoi(match[1].str());
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> RunningApp::terminate(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  process_->terminate();
  return process_->waitForExit(limit);
}

NamespaceThread::NamespaceThread(const std::string& ns, std::function<void()> body)
    : error_(std::make_shared<std::string>()) {
  thread_ = std::thread([ns, body = std::move(body), error = error_] {
    foundation::FileDescriptor fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      *error = "cannot open namespace " + ns + ": " + std::strerror(errno);
      return;
    }
    if (::setns(fd.get(), CLONE_NEWNET) != 0) {
      *error = "cannot enter namespace " + ns + ": " + std::strerror(errno);
      return;
    }
    body();
  });
}

NamespaceThread::~NamespaceThread() {
  join();
}

void NamespaceThread::join() {
  if (thread_.joinable()) thread_.join();
}

std::string NamespaceThread::error() const {
  return *error_;
}

std::optional<int> timedGet(const std::string& host, int port, const std::string& path,
                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto remaining = [&] {
    return static_cast<int>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  foundation::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    return std::nullopt;
  pollfd entry{fd.get(), POLLOUT, 0};
  if (::poll(&entry, 1, remaining()) != 1) return std::nullopt;
  int socketError = 0;
  socklen_t length = sizeof socketError;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &socketError, &length);
  if (socketError != 0) return std::nullopt;

  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  std::string answer;
  char buffer[1024];
  while (answer.find("\r\n") == std::string::npos) {
    entry = {fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, remaining()) != 1) return std::nullopt;
    const ssize_t count = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    answer.append(buffer, static_cast<size_t>(count));
  }
  static const std::regex statusLine("^HTTP/1\\.[01] ([0-9]{3})");
  std::smatch match;
  if (!std::regex_search(answer, match, statusLine)) return std::nullopt;
  return std::stoi(match[1].str());
}

}  // namespace peertest
