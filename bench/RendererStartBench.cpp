// Start-up latency of a real renderer: the time from UPnPRenderer::setItem to the state "playing"
// against gmediarender, and as the reference the same start done by hand with curl (Stop,
// SetAVTransportURI, Play, then GetTransportInfo every second as the app polls, and every 100 ms
// for comparison), the same file served by the app's HTTP server in every case. The rounds take
// turns, so that all three meet the renderer in the same state; each ends with a stop.
//
// Then the poll against a slow device: a loopback device that answers every action after 3 s
// while it "plays". Over 10 s the wait of the device's action queue is sampled (how many actions
// stand before a new one), and after stop() the bench measures when the Stop reaches the device
// and how many polls were still queued in front of it.
//
//   renderer_start_bench [rounds]   (root; prints a note and exits 0 without root or namespaces)
//
// The outer process builds the network and starts the renderer; a copy of this program inside the
// app namespace runs the rounds and writes the figures to a file the outer process prints.

#include "app/localmedia/LocalHTTPServer.h"
#include "app/model/DeviceNotifications.h"
#include "app/model/LocalFileItem.h"
#include "app/model/URLHelper.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/HttpFixtureServer.h"
#include "tests/support/MediaFixtures.h"
#include "bench/PeerBenchSupport.h"
#include "tests/support/PeerNetwork.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using benchsupport::Clock;
using benchsupport::findProgram;
using benchsupport::median;
using benchsupport::secondsSince;
using testsupport::PeerNetwork;

constexpr int kDefaultRounds = 7;
constexpr int kMaxRounds = 50;
constexpr const char* kRendererName = "Bench TV";
constexpr double kToneSeconds = 30.0;
// One start's bound: the fetch, the pipeline and up to six polls of "STOPPED", several times over.
constexpr double kRoundLimit = 20.0;
constexpr double kStoppedLimit = 5.0;
constexpr int kCurlTimeoutSeconds = 10;
constexpr double kAppPollInterval = UPnPRenderer::kPollInterval;
constexpr double kFastPollInterval = 0.1;
// The slow device: every answer this late, the window in which its queue is watched, the step of
// the samples, and the bound for the Stop to arrive after stop().
constexpr double kSlowAnswer = 3.0;
constexpr double kBacklogWindow = 10.0;
constexpr double kSampleStep = 0.5;
constexpr double kStopArrivalLimit = 30.0;

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The text of the first element of that name in an answer, or empty.
std::string elementText(const std::string& xml, const std::string& name) {
  auto open = xml.find("<" + name + ">");
  if (open == std::string::npos) return {};
  open += name.size() + 2;
  auto close = xml.find("</" + name + ">", open);
  return close == std::string::npos ? std::string() : xml.substr(open, close - open);
}

// Runs a program to its end (no shell) and gives its standard output; absent when it could not
// start, failed or overran `limitSeconds` (then it is killed).
std::optional<std::string> runForOutput(const std::vector<std::string>& args, double limitSeconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{fds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    auto n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) ended = true;
    else output.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Lets the main queue run (the app's HTTP server and the records post there) for `seconds`.
void pump(double seconds) {
  bool done = false;
  dispatch::main().after(seconds, [&] { done = true; });
  dispatch::main().runUntil([&] { return done; }, seconds + 1.0);
}

// One AVTransport action sent with curl, as a control point without the app would send it.
class CurlControl {
 public:
  CurlControl(std::string curl, std::string controlUrl) : curl_(std::move(curl)), url_(std::move(controlUrl)) {}

  std::optional<std::string> send(const std::string& action, const std::string& arguments) const {
    const std::string type = "urn:schemas-upnp-org:service:AVTransport:1";
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    return runForOutput({curl_, "-sS", "--fail", "--max-time", std::to_string(kCurlTimeoutSeconds), "-H",
                         "Content-Type: text/xml; charset=\"utf-8\"", "-H",
                         "SOAPACTION: \"" + type + "#" + action + "\"", "--data-binary", body, url_},
                        kCurlTimeoutSeconds + 2.0);
  }

  std::string transportState() const {
    auto answer = send("GetTransportInfo", "<InstanceID>0</InstanceID>");
    return answer ? elementText(*answer, "CurrentTransportState") : std::string();
  }

 private:
  std::string curl_;
  std::string url_;
};

bool waitForDeviceStopped(const CurlControl& control) {
  auto start = Clock::now();
  while (secondsSince(start) < kStoppedLimit) {
    if (control.transportState() == "STOPPED") return true;
    pump(0.1);
  }
  return false;
}

// Seconds from setItem to the renderer's "RendererPlaying", then stop.
std::optional<double> appRound(const UPnPRendererPtr& renderer, const BAMediaItemPtr& item,
                               const CurlControl& control) {
  std::optional<double> playingAfter;
  auto start = Clock::now();
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      nullptr, kRendererPlayingNotification, foundation::NotificationCenter::Delivery::postingThread,
      [&](const foundation::Notification& notification) {
        if (!playingAfter && notification.object.get() == renderer.get()) playingAfter = secondsSince(start);
      });
  renderer->setItem(item, std::make_shared<PreviewOption>());
  dispatch::main().runUntil([&] { return playingAfter.has_value(); }, kRoundLimit);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  renderer->stop();
  pump(0.05);
  waitForDeviceStopped(control);
  return playingAfter;
}

// Seconds from the first curl call to the first GetTransportInfo that says PLAYING, polling every
// `pollInterval` from the Play answer on, then Stop.
std::optional<double> curlRound(const CurlControl& control, const LocalFileItemPtr& item,
                                const foundation::Url& localBaseUrl, double pollInterval) {
  auto info = item->makeUPnPMediaInfo(std::make_shared<PreviewOption>(), localBaseUrl);
  if (!info) return std::nullopt;
  std::optional<double> playingAfter;
  auto start = Clock::now();
  if (control.send("Stop", "<InstanceID>0</InstanceID>") &&
      control.send("SetAVTransportURI", "<InstanceID>0</InstanceID><CurrentURI>" + xmlEscaped(info->url) +
                                            "</CurrentURI><CurrentURIMetaData>" + xmlEscaped(info->metaData) +
                                            "</CurrentURIMetaData>") &&
      control.send("Play", "<InstanceID>0</InstanceID><Speed>1</Speed>")) {
    while (secondsSince(start) < kRoundLimit) {
      pump(pollInterval);
      if (control.transportState() == "PLAYING") {
        playingAfter = secondsSince(start);
        break;
      }
    }
  }
  control.send("Stop", "<InstanceID>0</InstanceID>");
  waitForDeviceStopped(control);
  return playingAfter;
}

// ---- The slow device

std::string soapAnswer(const std::string& action, const std::string& values) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + "Response xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">" + values + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

// A renderer on loopback that says it plays, answering at once until `slow` is set and every
// action 3 s late from then on. Records each action's name and arrival. Handlers run on the
// server's connection threads.
class SlowRenderer {
 public:
  struct Arrival {
    std::string action;
    Clock::time_point at;
  };

  SlowRenderer() {
    for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
      server_.route("POST", std::string("/ctl/") + service,
                    [this](const testsupport::FixtureRequest& request) { return answer(request); });
    }
  }

  SSDPDevicePtr makeRecord() {
    auto record = SSDPDevice::make({{"usn", "uuid:bench-slow-renderer::upnp:rootdevice"},
                                    {"location", server_.url("/description.xml")},
                                    {"localHost", "127.0.0.1"},
                                    {"friendlyName", "Slow TV"}});
    for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
      record->properties.set(server_.url("/ctl/") + service, std::string(service) + "ControlURL");
    }
    return record;
  }

  void setSlow(bool slow) { slow_ = slow; }

  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  testsupport::FixtureResponse answer(const testsupport::FixtureRequest& request) {
    auto header = request.header("SOAPACTION").value_or("");
    auto hash = header.find('#');
    std::string action = hash == std::string::npos ? header : header.substr(hash + 1);
    if (!action.empty() && action.back() == '"') action.pop_back();
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back({action, Clock::now()});
    }
    std::string values;
    if (action == "GetTransportInfo") {
      values = "<CurrentTransportState>PLAYING</CurrentTransportState>"
               "<CurrentTransportStatus>OK</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>";
    } else if (action == "GetPositionInfo") {
      values = "<Track>1</Track><TrackDuration>0:00:30</TrackDuration><RelTime>0:00:05</RelTime>"
               "<AbsTime>0:00:05</AbsTime>";
    } else if (action == "GetVolume") {
      values = "<CurrentVolume>50</CurrentVolume>";
    } else if (action == "GetMute") {
      values = "<CurrentMute>0</CurrentMute>";
    } else if (action == "GetProtocolInfo") {
      values = "<Source></Source><Sink>http-get:*:audio/mpeg:*</Sink>";
    }
    auto response = testsupport::FixtureResponse::text(200, soapAnswer(action, values), "text/xml; charset=\"utf-8\"");
    response.delaySeconds = slow_ ? kSlowAnswer : 0;
    return response;
  }

  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> slow_{false};
  // Last: it stops (joining the answering threads) while the state above still lives.
  testsupport::HttpFixtureServer server_;
};

// Waits of blocks put on a record's action queue: each sample is how long a block queued at that
// moment waited before it ran, that is the time left of the action in flight plus a full answer
// time for each action queued behind it. Samples are taken on the main thread and finish on the
// queue's thread.
class QueueProbe {
 public:
  explicit QueueProbe(SSDPDevicePtr record) : record_(std::move(record)), state_(std::make_shared<State>()) {}

  void sample() {
    auto queuedAt = Clock::now();
    {
      std::lock_guard lock(state_->mutex);
      ++state_->posted;
    }
    record_->queue()->async([state = state_, queuedAt] {
      std::lock_guard lock(state->mutex);
      state->waits.push_back(secondsSince(queuedAt));
    });
  }

  // The waits once every sample has run, or absent when some still wait after `limitSeconds`.
  std::optional<std::vector<double>> waits(double limitSeconds) {
    auto done = [&] {
      std::lock_guard lock(state_->mutex);
      return state_->waits.size() == state_->posted;
    };
    if (!dispatch::main().runUntil(done, limitSeconds)) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->waits;
  }

 private:
  struct State {
    std::mutex mutex;
    size_t posted = 0;
    std::vector<double> waits;
  };
  SSDPDevicePtr record_;
  std::shared_ptr<State> state_;
};

void measureBacklog(std::ostream& out, const LocalFileItemPtr& item) {
  SlowRenderer device;
  auto record = device.makeRecord();
  auto renderer = std::make_shared<UPnPRenderer>(record);
  renderer->setItem(item, std::make_shared<PreviewOption>());
  if (!dispatch::main().runUntil([&] { return renderer->state() == BARenderState::playing; }, kRoundLimit)) {
    out << "slow device: never playing, nothing measured\n";
    return;
  }
  device.setSlow(true);

  QueueProbe probe(record);
  auto windowStart = Clock::now();
  while (secondsSince(windowStart) < kBacklogWindow) {
    probe.sample();
    pump(kSampleStep);
  }
  auto windowEnd = Clock::now();
  auto waits = probe.waits(kStopArrivalLimit);
  double longestWait = waits && !waits->empty() ? *std::max_element(waits->begin(), waits->end()) : 0;
  size_t samples = waits ? waits->size() : 0;

  auto stopAt = Clock::now();
  renderer->stop();
  auto stopArrived = [&]() -> std::optional<Clock::time_point> {
    for (const auto& arrival : device.arrivals()) {
      if (arrival.action == "Stop" && arrival.at >= stopAt) return arrival.at;
    }
    return std::nullopt;
  };
  auto deadline = Clock::now() + std::chrono::seconds(static_cast<int>(kStopArrivalLimit));
  while (!stopArrived() && Clock::now() < deadline) pump(0.05);

  int polls = 0;
  int pollsBeforeStop = 0;
  auto stopArrival = stopArrived();
  for (const auto& arrival : device.arrivals()) {
    bool poll = arrival.action == "GetTransportInfo" || arrival.action == "GetPositionInfo";
    if (arrival.action == "GetTransportInfo" && arrival.at >= windowStart && arrival.at < windowEnd) ++polls;
    if (poll && arrival.at > stopAt && (!stopArrival || arrival.at < *stopArrival)) ++pollsBeforeStop;
  }
  // Requests in front of a new one: the one in flight (at most a whole answer time) and those
  // queued behind it.
  int ahead = static_cast<int>(std::ceil(longestWait / kSlowAnswer - 0.05));
  out.setf(std::ios::fixed);
  out.precision(3);
  out << "slow device (every answer after " << kSlowAnswer << " s), " << kBacklogWindow << " s of playing:\n";
  out << "  GetTransportInfo requests that reached it: " << polls << " (timer ticks: "
      << static_cast<int>(kBacklogWindow / kAppPollInterval) << ")\n";
  if (waits) {
    out << "  longest wait of its action queue over " << samples << " samples: " << longestWait
        << " s, i.e. at most " << ahead << " request(s) in flight or queued at once\n";
  } else {
    out << "  its action queue did not drain within " << kStopArrivalLimit << " s\n";
  }
  // A poll the queue had already started when stop() was called arrives just after it and counts
  // here too: one is the figure without a backlog.
  out << "  polls that reached it between stop() and the Stop: " << pollsBeforeStop << "\n";
  if (stopArrival) {
    out << "  stop() to the Stop request arriving: " << std::chrono::duration<double>(*stopArrival - stopAt).count()
        << " s\n";
  } else {
    out << "  stop() to the Stop request arriving: not within " << kStopArrivalLimit << " s\n";
  }
}

// Inside the app namespace: argv = self --inside <uuid> <location> <peer address> <rounds> <results>.
int runInside(char** argv) {
  const std::string uuid = argv[2];
  const std::string location = argv[3];
  const std::string peerAddress = argv[4];
  const int rounds = std::atoi(argv[5]);
  const std::filesystem::path resultsFile = argv[6];

  testsupport::TempDir root;
  foundation::AppFolders::setRoot(root.path());
  foundation::UserDefaults::resetStandard();
  dispatch::main().useRealClock();
  std::ofstream out(resultsFile);
  out.setf(std::ios::fixed);
  out.precision(3);

  auto file = root.path() / "bench.mp3";
  if (!testsupport::runFfmpeg(
          {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(kToneSeconds), file.string()})) {
    out << "ffmpeg could not make the media file\n";
    return 1;
  }
  auto item = std::make_shared<LocalFileItem>(foundation::Url::fileUrl(file));

  LocalHTTPServer::shared().startServer();
  auto record = SSDPDevice::make({{"location", location},
                                  {"usn", "uuid:" + uuid + "::upnp:rootdevice"},
                                  {"remoteHost", peerAddress},
                                  {"localHost", PeerNetwork::kAppAddress}});
  record->getDescription(false);
  if (!dispatch::main().runUntil([&] { return record->controlURL("AVTransport").has_value(); }, kRoundLimit)) {
    out << "no description from " << location << "\n";
    return 1;
  }
  auto renderer = std::make_shared<UPnPRenderer>(record);
  CurlControl control(findProgram("curl"), *record->controlURL("AVTransport"));
  auto localBaseUrl = renderer->localBaseUrl();

  std::vector<double> app;
  std::vector<double> curlAppPoll;
  std::vector<double> curlFastPoll;
  for (int round = 0; round < rounds; ++round) {
    if (auto seconds = appRound(renderer, item, control)) app.push_back(*seconds);
    if (auto seconds = curlRound(control, item, localBaseUrl, kAppPollInterval)) curlAppPoll.push_back(*seconds);
    if (auto seconds = curlRound(control, item, localBaseUrl, kFastPollInterval)) curlFastPoll.push_back(*seconds);
  }
  renderer.reset();

  out << "UPnPRenderer, setItem to playing (s): " << benchsupport::describeRounds(app, rounds, "reached playing") << "\n";
  out << "curl, Stop to PLAYING, 1 s poll (s): " << benchsupport::describeRounds(curlAppPoll, rounds, "reached playing") << "\n";
  out << "curl, Stop to PLAYING, 100 ms poll (s): " << benchsupport::describeRounds(curlFastPoll, rounds, "reached playing") << "\n";
  auto appMedian = median(app);
  auto referenceMedian = median(curlAppPoll);
  auto fastMedian = median(curlFastPoll);
  if (appMedian) out << "median UPnPRenderer: " << *appMedian << " s\n";
  if (referenceMedian) out << "median curl, 1 s poll: " << *referenceMedian << " s\n";
  if (fastMedian) out << "median curl, 100 ms poll: " << *fastMedian << " s\n";
  if (appMedian && referenceMedian && *referenceMedian > 0) {
    out << "ratio UPnPRenderer / curl with the same poll: " << *appMedian / *referenceMedian << "\n";
  }
  if (appMedian && fastMedian && *fastMedian > 0) {
    out << "ratio UPnPRenderer / curl with a 100 ms poll: " << *appMedian / *fastMedian << "\n";
  }

  measureBacklog(out, item);
  LocalHTTPServer::shared().stopServer();
  URLHelper::clearServedItems();
  return app.empty() || curlAppPoll.empty() ? 1 : 0;
}

int runOutside(int rounds) {
  const auto limit = std::chrono::seconds(static_cast<int>(3 * rounds * (kRoundLimit + kStoppedLimit)) + 120);
  return benchsupport::runBesideRenderer(
      "renderer_start_bench", {"gmediarender", "curl", "ffmpeg", "ip"}, kRendererName, limit, rounds,
      [&](const testsupport::PeerNetwork&, const testsupport::PeerService& renderer, const std::string& self,
          const std::string& results) {
        return std::vector<std::string>{self, "--inside", renderer.uuid, renderer.location, PeerNetwork::peerAddress(),
                                        std::to_string(rounds), results};
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--inside") return runInside(argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
  if (rounds < 1 || rounds > kMaxRounds) {
    std::cerr << "usage: renderer_start_bench [rounds, 1 to " << kMaxRounds << "]" << std::endl;
    return 2;
  }
  return runOutside(rounds);
}
