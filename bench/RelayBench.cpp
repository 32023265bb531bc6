// Throughput of the video-site relay on loopback: the same curl command fetches a stand-in stream
// host's stream directly and then through the app's HTTP server, which relays it, in one run.
// Where nginx is installed, it relays the same stream too (a buffering reverse proxy), interleaved
// with the others: what one relay hop costs a well-tuned proxy on this machine in the same run.
// A third fetch reads the relay at a limited rate while the bench samples its own resident
// memory, which must stay flat (the download pauses instead of buffering the stream).
//
//   relay_bench [size in MiB, default 1024]
//
// Prints one line per fetch and the ratio relay/direct; exits 1 when a fetch fails or the bytes
// received differ from the stream's size.

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/PreviewOption.h"
#include "app/model/URLHelper.h"
#include "app/services/AdvancedLogger.h"
#include "app/youtube/YouTubeAsset.h"
#include "bench/PeerBenchSupport.h"
#include "tests/support/FakeStreamHost.h"
#include "tests/support/HttpFixtureServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loopback throughput of one stream swings by half from one fetch to the next: the fetches are
// interleaved, the order turned each round, and the medians compared.
constexpr int kRuns = 7;
constexpr double kSlowReaderBytesPerSecond = 64.0 * 1024 * 1024;
constexpr uint64_t kSlowReaderBytes = 256ull * 1024 * 1024;

struct Fetch {
  uint64_t bytes = 0;
  double seconds = 0;
  bool ok = false;
};

// One curl process: bytes received and transfer time as curl measured them.
Fetch curlFetch(const std::string& url, const std::string& extra = "") {
  std::string command =
      "curl -s -o /dev/null " + extra + " -w '%{size_download} %{time_total} %{http_code}' '" + url + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::array<char, 256> line{};
  if (!std::fgets(line.data(), line.size(), pipe.get())) return {};
  Fetch fetch;
  int status = 0;
  unsigned long long bytes = 0;
  if (std::sscanf(line.data(), "%llu %lf %d", &bytes, &fetch.seconds, &status) != 3) return {};
  fetch.bytes = bytes;
  fetch.ok = status == 200 || status == 206;
  return fetch;
}

// nginx relaying the stream host on 127.0.0.1: buffered in memory as much as the app's relay
// holds (no temporary files), started as a daemon of its own folder and stopped with it.
class NginxRelay {
 public:
  // Absent when nginx is not installed or does not start.
  static std::unique_ptr<NginxRelay> start(int hostPort) {
    const std::string nginx = testsupport::findProgram("nginx");
    const int port = testsupport::HttpFixtureServer::unusedPort();
    if (nginx.empty() || port == 0) return nullptr;
    auto relay = std::unique_ptr<NginxRelay>(new NginxRelay(nginx, port));
    std::ofstream(relay->config()) << "pid " << (relay->dir_.path() / "nginx.pid").string() << ";\n"
                                   << "error_log " << (relay->dir_.path() / "error.log").string() << " warn;\n"
                                   << "worker_processes auto;\n"
                                   << "events { worker_connections 64; }\n"
                                   << "http {\n  access_log off;\n"
                                   << "  proxy_buffers 8 512k; proxy_buffer_size 512k; proxy_busy_buffers_size 1m;\n"
                                   << "  proxy_max_temp_file_size 0;\n"
                                   << "  server { listen 127.0.0.1:" << port
                                   << "; location / { proxy_pass http://127.0.0.1:" << hostPort << "; } }\n}\n";
    if (std::system(relay->command("").c_str()) != 0) return nullptr;
    relay->running_ = true;
    return relay;
  }

  // Stops nginx and waits (a few seconds at most) until its master has left and taken its pid
  // file with it, before the folder goes.
  ~NginxRelay() {
    if (!running_ || std::system(command("-s stop").c_str()) != 0) return;
    for (int i = 0; i < 100 && std::filesystem::exists(dir_.path() / "nginx.pid"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  NginxRelay(const NginxRelay&) = delete;
  NginxRelay& operator=(const NginxRelay&) = delete;

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }

 private:
  NginxRelay(std::string nginx, int port) : nginx_(std::move(nginx)), port_(port) {}
  std::filesystem::path config() const { return dir_.path() / "nginx.conf"; }
  std::string command(const std::string& extra) const {
    return "'" + nginx_ + "' -p '" + dir_.path().string() + "' -c '" + config().string() + "' " + extra +
           " > /dev/null 2>&1";
  }

  testsupport::TempDir dir_;
  std::string nginx_;
  int port_;
  bool running_ = false;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) * 1024 * 1024;
  testsupport::FakeStreamHost host(size);
  LocalHTTPServer::shared().startServer();
  if (!LocalHTTPServer::shared().isRunning()) {
    std::cerr << "relay_bench: the app's HTTP server did not start" << std::endl;
    return 1;
  }
  auto asset = std::make_shared<YouTubeAsset>("bench", *foundation::Url::parse(host.url()), size);
  auto relayUrl =
      "http://127.0.0.1:" + LocalHTTPServer::shared().port() + URLHelper::registerServedItem(asset, PreviewOption());

  auto nginx = NginxRelay::start(host.port());
  if (!nginx) std::printf("nginx is not installed or did not start: no proxy reference\n");
  const std::string streamTarget = host.url().substr(host.url().find('/', std::strlen("http://")));

  struct Kind {
    std::string name;
    std::string url;
    std::vector<double> rates;
  };
  std::vector<Kind> kinds{{"direct", host.url(), {}}, {"relay ", relayUrl, {}}};
  if (nginx) kinds.push_back({"nginx ", nginx->url(streamTarget), {}});
  for (int run = 0; run < kRuns; ++run) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      // Whoever went first in one run goes last in the next.
      auto& kind = kinds[(i + static_cast<size_t>(run)) % kinds.size()];
      auto fetch = curlFetch(kind.url);
      if (!fetch.ok || fetch.bytes != size) {
        std::cerr << "relay_bench: " << kind.name << " fetch failed (" << fetch.bytes << " bytes)" << std::endl;
        return 1;
      }
      double rate = static_cast<double>(fetch.bytes) / fetch.seconds / (1024 * 1024);
      kind.rates.push_back(rate);
      std::printf("%s run %d: %llu bytes in %.3f s, %.0f MiB/s\n", kind.name.c_str(), run + 1,
                  static_cast<unsigned long long>(fetch.bytes), fetch.seconds, rate);
    }
  }
  const double directRate = *benchsupport::median(kinds[0].rates), relayRate = *benchsupport::median(kinds[1].rates);
  std::printf("median direct %.0f MiB/s, median relay %.0f MiB/s, relay/direct %.2f (goal >= 0.95)\n", directRate,
              relayRate, relayRate / directRate);
  if (nginx) {
    const double nginxRate = *benchsupport::median(kinds[2].rates);
    std::printf("reference: median nginx relay %.0f MiB/s, nginx/direct %.2f\n", nginxRate, nginxRate / directRate);
  }
  nginx.reset();

  // A renderer reading slowly: the relay must not grow with what the host could send.
  long before = residentKiB();
  std::atomic<long> peak{before};
  std::atomic<bool> reading{true};
  std::thread sampler([&] {
    while (reading) {
      peak = std::max(peak.load(), residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto slow = curlFetch(relayUrl, "-r 0-" + std::to_string(std::min(size, kSlowReaderBytes) - 1) + " --limit-rate " +
                                      std::to_string(static_cast<long>(kSlowReaderBytesPerSecond)));
  reading = false;
  sampler.join();
  std::printf("slow reader: %llu bytes in %.1f s; resident memory %ld KiB before, peak %ld KiB (+%ld KiB)\n",
              static_cast<unsigned long long>(slow.bytes), slow.seconds, before, peak.load(), peak.load() - before);

  LocalHTTPServer::shared().stopServer();
  URLHelper::clearServedItems();
  advancedLogger.shutdown();
  return slow.ok ? 0 : 1;
}
