// Throughput of the video-site relay on loopback: the same curl command fetches a stand-in stream
// host's stream directly and then through the app's HTTP server, which relays it, in one run.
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

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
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
  std::string command = "curl -s -o /dev/null " + extra + " -w '%{size_download} %{time_total} %{http_code}' '" + url + "'";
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
  auto relayUrl = "http://127.0.0.1:" + LocalHTTPServer::shared().port() + URLHelper::registerServedItem(asset, PreviewOption());

  std::vector<double> direct, relayed;
  for (int run = 0; run < kRuns; ++run) {
    auto directFetch = std::tuple{host.url(), &direct, "direct"};
    auto relayFetch = std::tuple{relayUrl, &relayed, "relay "};
    auto order = run % 2 == 0 ? std::array{directFetch, relayFetch} : std::array{relayFetch, directFetch};
    for (auto [url, rates, name] : order) {
      auto fetch = curlFetch(url);
      if (!fetch.ok || fetch.bytes != size) {
        std::cerr << "relay_bench: " << name << " fetch failed (" << fetch.bytes << " bytes)" << std::endl;
        return 1;
      }
      double rate = static_cast<double>(fetch.bytes) / fetch.seconds / (1024 * 1024);
      rates->push_back(rate);
      std::printf("%s run %d: %llu bytes in %.3f s, %.0f MiB/s\n", name, run + 1,
                  static_cast<unsigned long long>(fetch.bytes), fetch.seconds, rate);
    }
  }
  const double directRate = *benchsupport::median(direct), relayRate = *benchsupport::median(relayed);
  std::printf("median direct %.0f MiB/s, median relay %.0f MiB/s, relay/direct %.2f (goal >= 0.95)\n", directRate,
              relayRate, relayRate / directRate);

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
  auto slow = curlFetch(relayUrl, "-r 0-" + std::to_string(std::min(size, kSlowReaderBytes) - 1) +
                                      " --limit-rate " + std::to_string(static_cast<long>(kSlowReaderBytesPerSecond)));
  reading = false;
  sampler.join();
  std::printf("slow reader: %llu bytes in %.1f s; resident memory %ld KiB before, peak %ld KiB (+%ld KiB)\n",
              static_cast<unsigned long long>(slow.bytes), slow.seconds, before, peak.load(), peak.load() - before);

  LocalHTTPServer::shared().stopServer();
  URLHelper::clearServedItems();
  advancedLogger.shutdown();
  return slow.ok ? 0 : 1;
}
