#include "tests/streaming/TvCrowd.h"

#include "app/model/BARenderDelegate.h"
#include "app/streaming/SSDPDevice.h"
#include "app/streaming/UPnPRenderer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/FakeDevices.h"
#include "tests/streaming/ScriptedTv.h"
#include "tests/streaming/VirtualTvs.h"
#include "tests/support/HttpFixtureServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

namespace testsupport {

namespace {

using Manners = ScriptedTv::Manners;

// How long a request can take before the record gives it up: a lost one stalls a TV's actions
// (one at a time) this long, which every bound below allows for each request lost.
constexpr double kLostCost = SSDPDevice::kActionTimeoutSeconds;
constexpr double kStep = 0.25;
constexpr int kTargets = 3;  // two TVs and this computer
constexpr int kHere = 2;
// Another host on the TVs' network: nothing of the run listens there.
constexpr const char* kImpostorHost = "127.0.0.66";
// The same command (action and arguments) in a row without a step of the user's, at most.
constexpr int kMostInARow = 5;
// Requests to one TV in 10 s, at most: two polls' questions a second and the commands of a start.
// Commands to one TV in 10 s, at most, and actions waiting for one TV.
constexpr int kMostCommandsPer10s = 30;
constexpr size_t kMostWaiting = 12;
// Requests to one address without the clock moving, at most.
constexpr int kMostAtOneMoment = 200;
// A start at a place sends one Seek, and again when the TV lost it while busy or refused it
// before it played; it holds the TV paused at most once (a refusal of it may go again once).
constexpr int kMostStartSeeks = 3;
constexpr int kMostStartPauses = 3;

class CrowdItem : public fakes::FakeItem {
 public:
  CrowdItem(const std::string& id, double length)
      : FakeItem(id, "song " + id, BAItemType::audioItem, std::nullopt, ScriptedTv::clockText(length)) {}
  UPnPMediaInfoPtr makeUPnPMediaInfo(const PreviewOptionPtr&, const foundation::Url&) override {
    return std::make_shared<UPnPMediaInfo>("http://127.0.0.1:1/" + id() + ".mp3",
                                           "<DIDL-Lite><item id=\"" + id() + "\"/></DIDL-Lite>");
  }
};

class ForwardingDelegate : public BARenderDelegate {
 public:
  std::function<void(BARenderState, int, const std::optional<std::string>&)> onState;
  void positionChanged(double) override {}
  void stateUpdated(const std::string&, const std::optional<std::string>& itemId, BARenderState state,
                    int code) override {
    if (onState) onState(state, code, itemId);
  }
  void durationAvailable(double) override {}
};

const char* stateName(BARenderState state) {
  switch (state) {
    case BARenderState::stopped:
      return "stopped";
    case BARenderState::loading:
      return "loading";
    case BARenderState::playing:
      return "playing";
    case BARenderState::paused:
      return "paused";
    case BARenderState::interrupted:
      return "interrupted";
    default:
      return "other";
  }
}

struct Report {
  double at;
  BARenderState state;
  int code;
  std::string item;
  uint64_t play;  // the setItem it belongs to
};

// One TV of the crowd and what the run knows of it.
struct CrowdTv {
  std::string name;
  std::string uuid;
  std::string address;
  // The TV's description where it listens now (a restart listens on a new port).
  std::unique_ptr<HttpFixtureServer> server;
  std::string location;
  int incarnation = 0;
  bool restarts = false;
  bool impostor = false;
  double nextAlive = 0;
  Manners manners;
  double dropRate = 0;
  bool otherController = false;
  bool freezesAtEnd = false;
  std::shared_ptr<VirtualTvs::Tv> virtualTv;
  SSDPDevicePtr record;
  std::shared_ptr<UPnPRenderer> renderer;
  std::shared_ptr<ForwardingDelegate> delegate;
  std::mt19937_64 drops;
  std::vector<double> lost;      // when requests were lost
  std::vector<double> commands;  // when the controller's AVTransport commands went out
  std::vector<std::pair<double, double>> frozen;
  std::vector<Report> reports;
  std::optional<double> lastAnswered;  // when it last answered anything
  // The answer before the last one's time: a report read at the same moment as an answer is told
  // by the answers before it.
  std::optional<double> answeredBefore;
  uint64_t play = 0;  // setItems given
  std::optional<double> playGivenAt;
  std::string item;
  // The run's view of the TV's state: what it was at the last step, since when.
  std::string state = "STOPPED";
  double stateSince = 0;
  std::optional<double> pausedSince;
  size_t endsSeen = 0;
  // The last command sent and how often in a row.
  std::string lastCommand;
  int inARow = 0;
  // The start's own Seeks and Pauses since the item was given or the user's last command.
  int startSeeks = 0;
  int startPauses = 0;
  bool frozenAtThisEnd = false;
};

struct PendingEnd {
  int tv;
  double at;
  std::string item;
  uint64_t play;
};

struct PendingPlace {
  int tv;
  double place;
  double since;
  uint64_t play;
  std::string late = {};  // not there in its time: the reason is due
};

class Crowd {
 public:
  explicit Crowd(uint64_t seed) : seed_(seed), rng_(seed) {}

  TvCrowdRun run();

 private:
  double now() const { return dispatch::main().now() - began_; }
  double uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <typename... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    run_.transcript += fmt::format("{:8.2f} ", now()) + fmt::format(format, std::forward<Args>(args)...) + "\n";
  }
  void broke(const std::string& invariant, const std::string& why) {
    log("BROKEN {}: {}", invariant, why);
    for (const auto& b : run_.broken) {
      if (b.starts_with(invariant + ":")) return;
    }
    run_.broken.push_back(invariant + ": " + fmt::format("{:.2f} ", now()) + why);
  }

  Manners randomManners();
  void makeTv(int index);
  void observe(const VirtualTvs::Event& event);
  void reported(int index, BARenderState state, int code, const std::optional<std::string>& item);

  // The user and the page.
  void userStep();
  std::shared_ptr<CrowdItem> item(int index);
  void startOn(int target, int index, double place);
  double shownPlace() const;
  void moveTo(int target);
  void listNext(int target);
  void otherControllerStep(int index);
  // The TV listens (again) on a new port with its description there.
  void listen(int index);
  void restart(int index);
  // An SSDP alive of the TV's UUID from `host` naming `location`; waits (real time, bounded) for a
  // description read it starts, so that the run stays the same.
  void announce(int index, const std::string& location, const std::string& host);

  // Invariants, after every step of the clock.
  void check();
  double lostSince(const CrowdTv& tv, double since) const;
  bool frozenDuring(const CrowdTv& tv, double from, double to) const;
  double thawedAt(const CrowdTv& tv, double at) const;

  uint64_t seed_;
  std::mt19937_64 rng_;
  TvCrowdRun run_;
  double began_ = 0;
  double length_ = 60;
  std::array<CrowdTv, 2> tvs_;
  std::unique_ptr<VirtualTvs> network_;
  // Where the TVs listened before a restart: nobody answers there now, but it is no impostor's.
  std::set<std::string> former_;
  // Requests to each address at the latest moment of the clock, and how many.
  std::map<std::string, std::pair<double, int>> instants_;

  // The page.
  int target_ = kHere;
  int index_ = 0;
  bool idle_ = true;  // nothing follows on the target (let go, interrupted, never started)
  bool userPaused_ = false;
  std::array<bool, 2> otherPaused_{false, false};
  double lastUserStep_ = 0;
  bool quit_ = false;
  bool ended_ = false;  // the run is over: what still comes is not judged
  // This computer as a target: it plays at once.
  bool herePlaying_ = false;
  double herePlace_ = 0;
  double hereAt_ = 0;
  // Invariants' pending checks.
  std::vector<PendingEnd> ends_;
  std::optional<PendingPlace> place_;
  std::optional<double> twoPlayingSince_;
  std::optional<double> movedAt_;
  int movedFrom_ = -1;
  // The user's steps so far: a move's start waits for the Stop, and a later step replaces it.
  uint64_t steps_ = 0;
};

Manners Crowd::randomManners() {
  Manners m;
  if (chance(0.5)) m.bufferAfterPlay = uniform(0, 3);
  if (chance(0.3)) m.bufferAfterSeek = uniform(0, 1.5);
  if (chance(0.5)) m.seekLag = uniform(0, 5);
  if (chance(0.2)) m.loadsFor = uniform(0, 1);
  m.refusesWhileBusy = chance(0.2);
  m.losesSeeksWhileBusy = chance(0.2);
  m.refusesSeekWhilePaused = chance(0.15);
  const double unit = uniform(0, 1);
  m.takesRelTime = unit > 0.1;
  m.takesAbsTime = unit < 0.1 || unit > 0.25;
  if (chance(0.15)) m.pauseFault = std::array{602, 401, 701}[static_cast<size_t>(uniform(0, 2.999))];
  if (chance(0.2)) m.landsEarly = uniform(0, 4);
  m.ignoresSeeks = chance(0.08);
  m.forgetsPausedSeekOnce = chance(0.1);
  m.absTimeZero = chance(0.15);
  m.noTime = chance(0.08);
  if (chance(0.2)) m.timeBehind = uniform(0, 2);
  if (chance(0.04)) m.transportUriFault = 714;
  m.answerLate = chance(0.5) ? uniform(0, 3) : uniform(0, 0.3);
  m.length = length_;
  m.forgetsAtEnd = chance(0.3);
  if (chance(0.2)) m.playNotNowAfterPause = uniform(0, 1);
  if (chance(0.2)) m.pausedReadAfterPlay = uniform(0, 1.5);
  if (chance(0.2)) {
    m.previousTrackAnswers = static_cast<int>(uniform(1, 2.999));
    m.previousTrackTime = uniform(0, length_);
  }
  return m;
}

std::string describe(const Manners& m) {
  std::string text;
  auto add = [&text](const std::string& piece) { text += (text.empty() ? "" : ", ") + piece; };
  if (m.bufferAfterPlay) add(fmt::format("buffers {:.1f} s after Play", m.bufferAfterPlay));
  if (m.bufferAfterSeek) add(fmt::format("buffers {:.1f} s after a seek", m.bufferAfterSeek));
  if (m.seekLag) add(fmt::format("seek lag {:.1f} s", m.seekLag));
  if (m.loadsFor) add(fmt::format("loads {:.1f} s", m.loadsFor));
  if (m.refusesWhileBusy) add("701 while busy");
  if (m.losesSeeksWhileBusy) add("loses seeks while busy");
  if (m.refusesSeekWhilePaused) add("no seek while paused");
  if (!m.takesRelTime) add("no REL_TIME");
  if (!m.takesAbsTime) add("no ABS_TIME");
  if (m.pauseFault) add(fmt::format("Pause gets {}", m.pauseFault));
  if (m.landsEarly) add(fmt::format("lands {:.1f} s early", m.landsEarly));
  if (m.ignoresSeeks) add("ignores seeks");
  if (m.forgetsPausedSeekOnce) add("forgets a paused seek once");
  if (m.absTimeZero) add("AbsTime 0");
  if (m.noTime) add("names no time");
  if (m.timeBehind) add(fmt::format("time {:.1f} s behind", m.timeBehind));
  if (m.transportUriFault) add(fmt::format("SetAVTransportURI gets {}", m.transportUriFault));
  add(fmt::format("answers in {:.2f} s", m.answerLate));
  if (m.forgetsAtEnd) add("forgets at the end");
  if (m.playNotNowAfterPause) add(fmt::format("Play 701 for {:.1f} s after Pause", m.playNotNowAfterPause));
  if (m.pausedReadAfterPlay) add(fmt::format("reads paused {:.1f} s after Play", m.pausedReadAfterPlay));
  if (m.previousTrackAnswers) add(fmt::format("names the track before {} times", m.previousTrackAnswers));
  return text;
}

void Crowd::makeTv(int index) {
  CrowdTv& tv = tvs_[index];
  tv.name = index == 0 ? "A" : "B";
  tv.manners = randomManners();
  tv.dropRate = chance(0.5) ? uniform(0, 0.3) : 0;
  tv.otherController = chance(0.3);
  tv.freezesAtEnd = chance(0.25);
  tv.drops.seed(seed_ * 31 + static_cast<uint64_t>(index) + 7);
  tv.virtualTv = std::make_shared<VirtualTvs::Tv>(tv.manners);
  const double rate = tv.dropRate;
  tv.virtualTv->drops = [&tv, rate](const SSDPDevice::ActionExchange&) {
    return rate > 0 && std::bernoulli_distribution(rate)(tv.drops);
  };
  tv.uuid = "uuid:crowd-" + tv.name;
  tv.restarts = chance(0.2);
  tv.impostor = chance(0.15);
  listen(index);
  tv.record = SSDPDevice::make({{"usn", tv.uuid + "::upnp:rootdevice"}, {"location", tv.location}});
  // As its description gave them: the services, and their URLs resolved.
  std::string services = "<serviceList>";
  for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
    tv.record->properties.set("http://" + tv.address + "/ctl/" + service, std::string(service) + "ControlURL");
    services += fmt::format(
        "<service><serviceType>urn:schemas-upnp-org:service:{0}:1</serviceType>"
        "<controlURL>/ctl/{0}</controlURL></service>",
        service);
  }
  tv.record->properties.set(services + "</serviceList>", "serviceList");
  tv.record->properties.set("urn:schemas-upnp-org:device:MediaRenderer:1", "deviceType");
  tv.record->properties.set("127.0.0.1", "remoteHost");
  tv.record->properties.set("TV " + tv.name, "friendlyName");
  tv.record->properties.set("http-get:*:audio/mpeg:*", "Sink");
  tv.record->properties.set("127.0.0.1", "localHost");
  tv.renderer = std::make_shared<UPnPRenderer>(tv.record);
  tv.delegate = std::make_shared<ForwardingDelegate>();
  tv.delegate->onState = [this, index](BARenderState state, int code, const std::optional<std::string>& item) {
    reported(index, state, code, item);
  };
  tv.renderer->setDelegate(tv.delegate);
  run_.manners += fmt::format(
      "TV {}: {}{}{}{}{}{}\n", tv.name, describe(tv.manners),
      tv.dropRate > 0 ? fmt::format(", loses {:.0f} % of requests", tv.dropRate * 100) : "",
      tv.otherController ? ", another controller" : "", tv.freezesAtEnd ? ", freezes across an end" : "",
      tv.restarts ? ", restarts on a new port" : "", tv.impostor ? ", another host announces its UUID" : "");
}

void Crowd::observe(const VirtualTvs::Event& event) {
  if (ended_) return;
  int index = -1;
  for (int i = 0; i < 2; ++i) {
    if (tvs_[i].address == event.address) index = i;
  }
  const std::string& action = event.exchange.action;
  std::string arguments;
  for (const auto& [name, value] : event.exchange.arguments) {
    if (name == "InstanceID" || name == "CurrentURIMetaData" || name == "Speed" || name == "Channel") continue;
    arguments += " " + name + "=" + value;
  }
  const std::string who = index < 0 ? event.address : tvs_[index].name;
  if (event.answer == -2) {
    auto& [instant, count] = instants_[event.address];
    count = instant == now() ? count + 1 : 1;
    instant = now();
    if (count > kMostAtOneMoment) {
      // A sender that loops without the clock moving would never let the run go on.
      broke("resent", fmt::format("{} requests to {} at one moment (the last {}): silenced", count, who, action));
      network_->silence(event.address);
      count = 0;
    }
    if (count > 20) return;
    log("-> {} {}{}", who, action, arguments);
    if (index < 0) {
      if (!former_.contains(event.address)) {
        broke("impostor", fmt::format("{} sent to {}, where no TV of the run ever was", action, event.address));
      }
      return;
    }
    CrowdTv& tv = tvs_[index];
    if (event.exchange.service != "AVTransport") return;
    const bool question = action.starts_with("Get");
    if (!question) {
      tv.commands.push_back(now());
      const std::string command = action + arguments;
      tv.inARow = command == tv.lastCommand ? tv.inARow + 1 : 1;
      tv.lastCommand = command;
      if (action == "Seek" && ++tv.startSeeks > kMostStartSeeks) {
        broke("resent", fmt::format("{} Seeks to TV {} without a seek of the user's", tv.startSeeks, tv.name));
      }
      if (action == "Pause" && ++tv.startPauses > kMostStartPauses) {
        broke("resent", fmt::format("{} Pauses to TV {} without a pause of the user's", tv.startPauses, tv.name));
      }
      if (tv.inARow > kMostInARow) {
        broke("resent", fmt::format("{} sent to TV {} {} times in a row", command, tv.name, tv.inARow));
      }
    }
    const auto recent =
        std::count_if(tv.commands.begin(), tv.commands.end(), [&](double at) { return at > now() - 10; });
    if (recent > kMostCommandsPer10s) broke("resent", fmt::format("{} commands to TV {} within 10 s", recent, tv.name));
    if (const size_t waiting = tv.record->pendingActions(); waiting > kMostWaiting) {
      broke("resent", fmt::format("{} actions wait for TV {}", waiting, tv.name));
    }
    return;
  }
  if (index < 0) return;
  CrowdTv& tv = tvs_[index];
  if (event.answer == 0) {
    tv.lost.push_back(now());
    log("   {} lost {}", who, action);
  } else {
    if (!tv.lastAnswered || *tv.lastAnswered < now()) tv.answeredBefore = tv.lastAnswered;
    tv.lastAnswered = now();
    if (!action.starts_with("Get") || event.answer != 200) log("   {} read {}: {}", who, action, event.answer);
  }
}

void Crowd::reported(int index, BARenderState state, int code, const std::optional<std::string>& item) {
  CrowdTv& tv = tvs_[index];
  const std::string id = item.value_or("");
  log("<= TV {} reports {} {} {}", tv.name, stateName(state), code, id);
  tv.reports.push_back({now(), state, code, id, tv.play});
  if (quit_ || index != target_ || id != tv.item) return;
  // Said once for the item (the page keeps what it said).
  if (code == kRenderCodeCannotSeek || code == kRenderCodeCannotPause) {
    const auto told = std::count_if(tv.reports.begin(), tv.reports.end(),
                                    [&](const Report& r) { return r.code == code && r.play == tv.play; });
    if (told > 1) broke("told twice", fmt::format("code {} for {} on TV {}", code, id, tv.name));
  }
  if (state == BARenderState::interrupted && (code == -1 || code == 0)) {
    const auto answered = tv.lastAnswered && *tv.lastAnswered < now() ? tv.lastAnswered : tv.answeredBefore;
    if (answered && *answered > now() - 60) {
      broke("wifi text",
            fmt::format("TV {} answered at {:.2f} and {} reads interrupted without a reason", tv.name, *answered, id));
    }
  }
  if (idle_) return;
  if (state == BARenderState::stopped && code == -1) {
    // The page's list goes on.
    dispatch::main().async([this, index, id] {
      if (!quit_ && !ended_ && target_ == index && tvs_[index].item == id && !idle_) listNext(index);
    });
  } else if ((state == BARenderState::interrupted && code != kRenderCodeNotAnswering) ||
             state == BARenderState::stopped) {
    // A TV that does not answer stays the page's: it follows it again once it answers.
    idle_ = true;
  }
}

std::shared_ptr<CrowdItem> Crowd::item(int index) {
  return std::make_shared<CrowdItem>(fmt::format("s{}", index), length_);
}

void Crowd::startOn(int target, int index, double place) {
  target_ = target;
  index_ = index;
  idle_ = false;
  userPaused_ = false;
  place_.reset();
  if (target == kHere) {
    herePlaying_ = true;
    herePlace_ = place;
    hereAt_ = now();
    log("** here plays s{} from {:.1f}", index, place);
    return;
  }
  CrowdTv& tv = tvs_[target];
  otherPaused_[target] = false;
  auto option = std::make_shared<PreviewOption>();
  if (place > 0) option->startPosition = place;
  ++tv.play;
  tv.item = fmt::format("s{}", index);
  tv.playGivenAt = now();
  tv.lastCommand.clear();
  tv.startSeeks = 0;
  tv.startPauses = 0;
  tv.frozenAtThisEnd = false;
  log("** TV {} is given s{} at {:.1f}", tv.name, index, place);
  tv.renderer->setItem(item(index), option);
  if (place > UPnPRenderer::kStartPositionTolerance) place_ = PendingPlace{target, place, now(), tv.play};
}

double Crowd::shownPlace() const {
  if (target_ == kHere) return herePlaying_ ? herePlace_ + (now() - hereAt_) : herePlace_;
  return tvs_[target_].renderer->position();
}

void Crowd::moveTo(int target) {
  const double place = std::clamp(shownPlace(), 0.0, length_ - 12);
  const int from = target_;
  log("** the user moves s{} from {} to {} at {:.1f}", index_, from == kHere ? "here" : tvs_[from].name,
      target == kHere ? "here" : tvs_[target].name, place);
  movedAt_ = now();
  movedFrom_ = from;
  const int index = index_;
  idle_ = true;
  if (from == kHere) {
    herePlaying_ = false;
    startOn(target, index, place);
    return;
  }
  auto& renderer = tvs_[from].renderer;
  renderer->stop();
  renderer->whenStopped([this, target, index, place, step = steps_] {
    if (quit_ || ended_ || step != steps_) return;
    startOn(target, index, place);
  });
}

void Crowd::listNext(int target) {
  log("** the list goes on");
  startOn(target, index_ + 1, 0);
}

void Crowd::userStep() {
  ++steps_;
  lastUserStep_ = now();
  for (auto& tv : tvs_) {
    tv.lastCommand.clear();
    tv.startSeeks = 0;
    tv.startPauses = 0;
  }
  const bool onTv = target_ != kHere;
  if (idle_) {
    const int target = static_cast<int>(uniform(0, 2.999));
    const double place = chance(0.5) ? 0 : uniform(0, length_ - 15);
    log("** the user plays s{} on {} at {:.1f}", index_, target == kHere ? "here" : tvs_[target].name, place);
    startOn(target, index_, place);
    return;
  }
  const double pick = uniform(0, 100);
  if (pick < 16) {
    log("** the user pauses");
    userPaused_ = true;
    place_.reset();
    if (onTv) {
      tvs_[target_].renderer->pause();
    } else if (herePlaying_) {
      herePlace_ += now() - hereAt_;
      herePlaying_ = false;
    }
  } else if (pick < 32) {
    log("** the user plays");
    userPaused_ = false;
    if (onTv) {
      otherPaused_[target_] = false;
      tvs_[target_].renderer->play();
    } else if (!herePlaying_) {
      herePlaying_ = true;
      hereAt_ = now();
    }
  } else if (pick < 52) {
    const double place = uniform(0, length_ - 15);
    log("** the user seeks to {:.1f}", place);
    if (onTv) {
      tvs_[target_].renderer->seek(place, nullptr);
      place_.reset();
      if (!userPaused_) place_ = PendingPlace{target_, place, now(), tvs_[target_].play};
    } else {
      herePlace_ = place;
      hereAt_ = now();
    }
  } else if (pick < 62) {
    log("** the user goes to the next item");
    startOn(target_, index_ + 1, 0);
  } else if (pick < 80) {
    int target = static_cast<int>(uniform(0, 1.999));
    if (target >= target_) ++target;
    moveTo(target);
  } else if (pick < 86) {
    const double place = std::clamp(shownPlace(), 0.0, length_ - 12);
    log("** a setting changed: s{} is prepared again at {:.1f}", index_, place);
    startOn(target_, index_, place);
  } else if (pick < 88) {
    log("** the user quits");
    quit_ = true;
    foundation::NotificationCenter::defaultCenter().post(foundation::kApplicationWillTerminateNotification);
  } else {
    log("** the user waits");
  }
}

void Crowd::otherControllerStep(int index) {
  CrowdTv& tv = tvs_[index];
  const double pick = uniform(0, 3);
  const double at = dispatch::main().now();
  if (pick < 1) {
    log("## another controller pauses TV {}", tv.name);
    tv.virtualTv->tv->answer("Pause", {}, at, "another controller");
    otherPaused_[index] = true;
  } else if (pick < 2) {
    const double place = uniform(0, length_ - 10);
    log("## another controller seeks TV {} to {:.1f}", tv.name, place);
    tv.virtualTv->tv->answer("Seek", {{"Unit", "REL_TIME"}, {"Target", ScriptedTv::clockText(place)}}, at,
                             "another controller");
  } else {
    log("## another controller stops TV {}", tv.name);
    tv.virtualTv->tv->answer("Stop", {}, at, "another controller");
  }
  if (place_ && place_->tv == index) place_.reset();
  // The user's bounds start again from another controller's command.
  tv.stateSince = std::max(tv.stateSince, now());
}

void Crowd::listen(int index) {
  CrowdTv& tv = tvs_[index];
  if (!tv.address.empty()) {
    network_->place(tv.address, nullptr);
    former_.insert(tv.address);
  }
  ++tv.incarnation;
  tv.server = std::make_unique<HttpFixtureServer>();
  std::string services;
  for (const char* service : {"AVTransport", "RenderingControl", "ConnectionManager"}) {
    services += fmt::format(
        "<service><serviceType>urn:schemas-upnp-org:service:{0}:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:{0}</serviceId><controlURL>/ctl/{0}</controlURL>"
        "<eventSubURL>/evt/{0}</eventSubURL></service>",
        service);
  }
  const std::string description = fmt::format(
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
      "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<friendlyName>TV {}</friendlyName><manufacturer>Crowd</manufacturer><modelName>Scripted</modelName>"
      "<serialNumber>{}</serialNumber><UDN>{}</UDN><serviceList>{}</serviceList></device></root>",
      tv.name, tv.incarnation, tv.uuid, services);
  tv.server->route("GET", "/desc.xml", FixtureResponse::text(200, description, "text/xml; charset=\"utf-8\""));
  tv.location = tv.server->url("/desc.xml");
  tv.address = VirtualTvs::addressOf(tv.location);
  network_->place(tv.address, tv.virtualTv);
}

void Crowd::restart(int index) {
  CrowdTv& tv = tvs_[index];
  // Started again, it holds no media and listens elsewhere.
  tv.virtualTv->tv = std::make_shared<ScriptedTv>(tv.manners);
  tv.endsSeen = 0;
  listen(index);
  log("## TV {} restarts at {}", tv.name, tv.address);
  announce(index, tv.location, "127.0.0.1");
}

void Crowd::announce(int index, const std::string& location, const std::string& host) {
  CrowdTv& tv = tvs_[index];
  tv.record->properties.remove("lastGetDescription");
  tv.record->properties.remove("updateInfo");
  tv.record->update({{"usn", tv.uuid + "::upnp:rootdevice"},
                     {"nt", "upnp:rootdevice"},
                     {"nts", "ssdp:alive"},
                     {"location", location},
                     {"remoteHost", host},
                     {"localHost", "127.0.0.1"}});
  if (!tv.record->properties.contains("lastGetDescription")) return;
  const bool read = dispatch::main().runUntil(
      [&] {
        // Read, or the first attempt failed (the second one, from the same host, fails alike and
        // changes nothing).
        const auto update = tv.record->properties.get("update");
        return update == "description" || update == "descriptionError" ||
               tv.record->properties.get("updateInfo") == "descriptionError";
      },
      5.0);
  log("   TV {}'s record read the description at {}: {}", tv.name, location,
      read ? tv.record->properties.get("update").value_or("") : "no end in 5 s");
}

double Crowd::lostSince(const CrowdTv& tv, double since) const {
  // A request lost before `since` still holds the TV's actions until its deadline.
  return static_cast<double>(
      std::count_if(tv.lost.begin(), tv.lost.end(), [&](double at) { return at >= since - kLostCost; }));
}

bool Crowd::frozenDuring(const CrowdTv& tv, double from, double to) const {
  return std::any_of(tv.frozen.begin(), tv.frozen.end(),
                     [&](const auto& span) { return span.first <= to && span.second >= from; });
}

double Crowd::thawedAt(const CrowdTv& tv, double at) const {
  double thawed = at;
  for (const auto& [from, to] : tv.frozen) {
    if (from <= thawed && to >= thawed) thawed = to;
  }
  return thawed;
}

void Crowd::check() {
  const double t = now();
  const double clock = dispatch::main().now();
  int playing = herePlaying_ ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    CrowdTv& tv = tvs_[i];
    const std::string state = tv.virtualTv->tv->state(clock);
    if (state != tv.state) {
      log("   TV {} is {} at {:.1f}", tv.name, state, tv.virtualTv->tv->position(clock));
      tv.state = state;
      tv.stateSince = t;
    }
    playing += state == "PLAYING";
    const double at = tv.manners.answerLate;
    // Played out: the renderer's end report is due.
    const auto ends = tv.virtualTv->tv->ends();
    for (; tv.endsSeen < ends.size(); ++tv.endsSeen) {
      const double end = ends[tv.endsSeen] - began_;
      log("   TV {} played {} to its end at {:.2f}", tv.name, tv.item, end);
      if (!quit_ && !idle_ && target_ == i) ends_.push_back({i, end, tv.item, tv.play});
    }
    // Left paused by the app.
    const bool legit = (target_ == i && userPaused_) || otherPaused_[i] || quit_;
    if (state == "PAUSED_PLAYBACK" && !legit) {
      if (!tv.pausedSince) tv.pausedSince = t;
      const double since = std::max(*tv.pausedSince, lastUserStep_);
      const double bound = UPnPRenderer::kStartHoldLimit + 2 * at + 2 + kLostCost * lostSince(tv, since - 2 * at - 1);
      if (!frozenDuring(tv, since - at, t) && t - since > bound) {
        broke("left paused", fmt::format("TV {} paused since {:.2f} by nobody's pause", tv.name, since));
      }
    } else {
      tv.pausedSince.reset();
    }
    // The reported state against the TV's, once the TV has stood long enough.
    if (!quit_ && !idle_ && target_ == i && !tv.renderer->isLetGo() && state != "TRANSITIONING") {
      const double since = std::max(tv.stateSince, lastUserStep_);
      const double bound = 2 * at + UPnPRenderer::kPollInterval + 1 + tv.manners.pausedReadAfterPlay +
                           kLostCost * lostSince(tv, since - 2 * at - 1);
      if (!frozenDuring(tv, since - at, t) && t - since > bound) {
        const BARenderState shown = tv.renderer->state();
        const bool matches =
            state == "PLAYING" ? shown == BARenderState::playing
            : state == "PAUSED_PLAYBACK"
                ? shown == BARenderState::paused
                : shown != BARenderState::playing && shown != BARenderState::paused && shown != BARenderState::loading;
        // A start's Stop, SetAVTransportURI and Play take their answers before the TV moves.
        const double startTakes = 4 * at + tv.manners.bufferAfterPlay + tv.manners.loadsFor + 2 +
                                  kLostCost * lostSince(tv, tv.playGivenAt.value_or(0));
        const bool starting =
            shown == BARenderState::loading && state == "STOPPED" && tv.playGivenAt && t - *tv.playGivenAt < startTakes;
        // The start's own hold is not shown as a pause; how long it may last is "left paused"'s.
        const bool held =
            state == "PAUSED_PLAYBACK" && shown == BARenderState::playing && !userPaused_ && !otherPaused_[i];
        if (!matches && !starting && !held) {
          broke("state differs",
                fmt::format("TV {} {} since {:.2f}, the renderer reads {}", tv.name, state, since, stateName(shown)));
        }
      }
    }
  }
  // Ends told.
  for (auto it = ends_.begin(); it != ends_.end();) {
    CrowdTv& tv = tvs_[it->tv];
    const bool gone = tv.play != it->play || target_ != it->tv || quit_;
    bool told = false;
    for (const auto& r : tv.reports) {
      if (r.play != it->play || r.at < it->at - UPnPRenderer::kEndTolerance) continue;
      if (r.state == BARenderState::stopped && r.code == -1) told = true;
      // "Does not answer" tells of the TV's silence, not of the item.
      if (r.code == kRenderCodeNotAnswering || r.at < it->at) continue;
      if (r.state == BARenderState::interrupted || (r.state == BARenderState::stopped && r.code != -1)) {
        broke("end not told", fmt::format("TV {} played {} out at {:.2f}; the renderer reported {} {}", tv.name,
                                          it->item, it->at, stateName(r.state), r.code));
        told = true;
      }
    }
    const double from = thawedAt(tv, it->at);
    const double bound = 2 * tv.manners.answerLate + UPnPRenderer::kPollInterval + 2 +
                         kLostCost * lostSince(tv, it->at - 2 * tv.manners.answerLate - 1);
    if (!told && !gone && t - from > bound) {
      broke("end not told", fmt::format("TV {} played {} out at {:.2f}; no end reported", tv.name, it->item, it->at));
      told = true;
    }
    it = told || gone ? ends_.erase(it) : it + 1;
  }
  // A place reached, or the reason told.
  if (place_ && !quit_) {
    CrowdTv& tv = tvs_[place_->tv];
    const Manners& m = tv.manners;
    const double position = tv.virtualTv->tv->position(clock);
    const double tolerance = UPnPRenderer::kStartPositionTolerance + m.landsEarly + 0.5;
    const bool there = tv.state != "STOPPED" && position >= place_->place - tolerance &&
                       position <= place_->place + (t - place_->since) + tolerance;
    const bool told = std::any_of(tv.reports.begin(), tv.reports.end(), [&](const Report& r) {
      return r.play == place_->play && r.at >= place_->since && r.code != -1;
    });
    const double bound = m.bufferAfterPlay + m.loadsFor + m.bufferAfterSeek + m.seekLag + 4 * m.answerLate + 1 +
                         UPnPRenderer::kPollInterval + kLostCost * lostSince(tv, place_->since);
    const bool stale =
        tv.play != place_->play || target_ != place_->tv || idle_ || userPaused_ || otherPaused_[place_->tv];
    // A TV that takes seeks and shows none can only be known as such after its seeks had their
    // time to show, twice (a late one is slow, not unable): the reason may come that much later.
    const double toldBound = bound + 2 * (UPnPRenderer::kSeekShowTime + m.seekLag + m.answerLate) + 1;
    const double waited = t - thawedAt(tv, place_->since);
    if (there || told || stale) {
      if (there && !told && !place_->late.empty()) log("   TV {} reached {:.1f} late", tv.name, place_->place);
      place_.reset();
    } else if (!frozenDuring(tv, place_->since, t) && waited > bound && place_->late.empty()) {
      place_->late =
          fmt::format("TV {} at {:.1f}, sent to {:.1f} at {:.2f}", tv.name, position, place_->place, place_->since);
      log("   {}: not there in {:.1f} s", place_->late, bound);
    } else if (!frozenDuring(tv, place_->since, t) && waited > toldBound) {
      broke("place not reached", place_->late + fmt::format(", nothing told in {:.1f} s", toldBound));
      place_.reset();
    }
  }
  // Two targets playing after a move.
  if (playing >= 2 && !quit_) {
    if (!twoPlayingSince_) twoPlayingSince_ = t;
    double bound = UPnPRenderer::kStopWait + 1;
    bool frozen = false;
    for (const auto& tv : tvs_) {
      bound = std::max(bound, UPnPRenderer::kStopWait + 2 * tv.manners.answerLate + 1);
      frozen = frozen || frozenDuring(tv, *twoPlayingSince_ - 5, t);
    }
    if (!frozen && t - *twoPlayingSince_ > bound) {
      broke("two playing",
            fmt::format("{} targets playing since {:.2f} (moved from {} at {:.2f})", playing, *twoPlayingSince_,
                        movedFrom_ == kHere ? "here"
                        : movedFrom_ < 0    ? "-"
                                            : tvs_[movedFrom_].name,
                        movedAt_.value_or(-1)));
      twoPlayingSince_ = t;
    }
  } else {
    twoPlayingSince_.reset();
  }
}

TvCrowdRun Crowd::run() {
  run_.seed = seed_;
  dispatch::main().runUntilIdle();
  began_ = dispatch::main().now();
  DeviceManners::forgetAll();
  network_ = std::make_unique<VirtualTvs>();
  network_->observe = [this](const VirtualTvs::Event& event) { observe(event); };
  length_ = uniform(20, 90);
  makeTv(0);
  makeTv(1);
  const double duration = uniform(60, 240);
  run_.manners += fmt::format("songs of {:.1f} s, a run of {:.0f} s\n", length_, duration);
  double nextUser = uniform(0.2, 2);
  std::array<double, 2> nextOther{uniform(5, 40), uniform(5, 40)};
  std::array<double, 2> restartAt{uniform(10, duration), uniform(10, duration)};
  std::array<double, 2> impostorAt{uniform(5, duration), uniform(5, duration)};
  for (auto& tv : tvs_) tv.nextAlive = uniform(10, 40);
  while (now() < duration) {
    if (!quit_ && now() >= nextUser) {
      userStep();
      nextUser = now() + (chance(0.3) ? uniform(0.1, 2) : uniform(2, 20));
    }
    for (int i = 0; i < 2; ++i) {
      CrowdTv& tv = tvs_[i];
      if (!quit_ && tv.otherController && now() >= nextOther[i]) {
        otherControllerStep(i);
        nextOther[i] = now() + uniform(10, 60);
      }
      if (!quit_ && tv.restarts && now() >= restartAt[i]) {
        restart(i);
        restartAt[i] = duration + 1;
      }
      if (!quit_ && tv.impostor && now() >= impostorAt[i]) {
        log("## {} announces TV {}'s UUID", kImpostorHost, tv.name);
        announce(i, fmt::format("http://{}:{}/desc.xml", kImpostorHost, 49000 + i), kImpostorHost);
        impostorAt[i] = duration + 1;
      }
      // The TV's own alive, every half minute or so.
      if ((tv.restarts || tv.impostor) && now() >= tv.nextAlive) {
        announce(i, tv.location, "127.0.0.1");
        tv.nextAlive = now() + uniform(20, 40);
      }
      // A freeze across the item's end.
      const double clock = dispatch::main().now();
      if (!quit_ && tv.freezesAtEnd && !tv.frozenAtThisEnd && tv.state == "PLAYING" &&
          tv.virtualTv->tv->position(clock) > length_ - 5 && tv.virtualTv->frozenUntil <= clock) {
        const double span = uniform(8, 25);
        tv.frozenAtThisEnd = true;
        tv.virtualTv->frozenUntil = clock + span;
        tv.frozen.push_back({now(), now() + span});
        log("## TV {} freezes for {:.1f} s", tv.name, span);
      }
    }
    if (herePlaying_ && herePlace_ + (now() - hereAt_) >= length_) {
      herePlaying_ = false;
      herePlace_ = 0;
      if (!quit_ && target_ == kHere && !idle_) listNext(kHere);
    }
    dispatch::main().advance(kStep);
    dispatch::main().runUntilIdle();
    check();
  }
  run_.virtualSeconds = now();
  // What is still on its way is answered (or times out) before the next run's TVs listen.
  ended_ = true;
  for (auto& tv : tvs_) {
    tv.renderer->setDelegate(nullptr);
    tv.renderer.reset();
  }
  for (int i = 0; i < 600; ++i) {
    if (std::all_of(tvs_.begin(), tvs_.end(), [](CrowdTv& tv) { return tv.record->pendingActions() == 0; })) break;
    dispatch::main().advance(0.5);
    dispatch::main().runUntilIdle();
  }
  network_.reset();
  dispatch::main().advance(SSDPDevice::kActionTimeoutSeconds + 1);
  dispatch::main().runUntilIdle();
  for (auto& tv : tvs_) {
    tv.record.reset();
    tv.server.reset();
  }
  return run_;
}

}  // namespace

TvCrowdRun runTvCrowd(uint64_t seed) {
  Crowd crowd(seed);
  return crowd.run();
}

}  // namespace testsupport
