#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The program clicked as a user would (on an X server): a song that plays on this computer, moved
// to the TV (gmediarender) with the play-to sheet, goes on there from where it was, and the TV
// never plays the song's start first. Judged by the TV itself: its transport state and RelTime,
// read four times a second by another control point in the TV's own namespace.

namespace {

using namespace std::chrono_literals;
using peertest::kTvName;

// How far the song plays on this computer before the move.
constexpr auto kPlayedHere = 60s;
// How often the watcher asks the TV, as a person glancing at it would notice a second of the start.
constexpr auto kWatchEvery = 250ms;
// How long the TV is watched after its first PLAYING: well beyond the poll that used to seek again
// 2 s in.
constexpr auto kWatchedAfterPlaying = 6s;
// A seek lands at a block boundary, a little early.
constexpr double kLandsEarly = 2;
// The seek target in the program's log line of the TV's renderer.
constexpr const char* kSeekTo = "seek to ";

// What the TV said at one glance.
struct Glance {
  double at;          // seconds since the watch began
  std::string state;  // CurrentTransportState, or why there was none
  std::optional<double> relTime;
  std::string relText;
  std::string track;  // TrackURI
};

std::optional<double> clockSeconds(const std::string& text) {
  static const std::regex clock("^\\s*([0-9]+):([0-9]{1,2}):([0-9]{1,2}(\\.[0-9]+)?)\\s*$");
  std::smatch match;
  if (!std::regex_match(text, match, clock)) return std::nullopt;
  return std::stod(match[1].str()) * 3600 + std::stod(match[2].str()) * 60 + std::stod(match[3].str());
}

// Another control point in the TV's namespace that asks the TV for GetTransportInfo and
// GetPositionInfo every kWatchEvery until it is stopped or `limit` has passed.
class TvWatcher {
 public:
  TvWatcher(const testsupport::PeerNetwork& network, const std::string& location, std::chrono::milliseconds limit) {
    static const std::regex url("^http://([0-9.]+):([0-9]+)(/.*)$");
    std::smatch match;
    if (!std::regex_match(location, match, url)) return;
    const std::string host = match[1].str();
    const int port = std::stoi(match[2].str());
    const std::string path = match[3].str();
    thread_ = std::make_unique<peertest::NamespaceThread>(network.peerNamespace(0), [=, this] {
      const auto description = peertest::timedExchange(
          host, port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
          peerlimits::kAnswer);
      static const std::regex service(
          "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>[\\s\\S]*?<controlURL>([^<]+)"
          "</controlURL>");
      std::smatch found;
      if (!description || !std::regex_search(*description, found, service)) return;
      std::string control = found[1].str();
      if (control.front() != '/') control.insert(0, "/");
      ready_ = true;
      const auto begin = std::chrono::steady_clock::now();
      const auto ask = [&](const char* action) {
        return peertest::soapAction(host, port, control, "urn:schemas-upnp-org:service:AVTransport:1", action,
                                    {{"InstanceID", "0"}}, peerlimits::kAnswer);
      };
      while (!stop_ && std::chrono::steady_clock::now() - begin < limit) {
        const auto next = std::chrono::steady_clock::now() + kWatchEvery;
        Glance glance;
        glance.at = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const auto info = ask("GetTransportInfo");
        const auto position = ask("GetPositionInfo");
        glance.state =
            info ? peertest::elementText(*info, "CurrentTransportState").value_or("(no state)") : "(no answer)";
        if (position) {
          glance.relText = peertest::elementText(*position, "RelTime").value_or("");
          glance.relTime = clockSeconds(glance.relText);
          glance.track = peertest::elementText(*position, "TrackURI").value_or("");
        }
        {
          std::lock_guard lock(mutex_);
          glances_.push_back(glance);
        }
        std::this_thread::sleep_until(next);
      }
    });
  }

  ~TvWatcher() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_) thread_->join();
  }

  bool ready() const { return ready_; }

  std::vector<Glance> glances() const {
    std::lock_guard lock(mutex_);
    return glances_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  mutable std::mutex mutex_;
  std::vector<Glance> glances_;
  std::unique_ptr<peertest::NamespaceThread> thread_;
};

std::string describe(const std::vector<Glance>& glances) {
  std::ostringstream text;
  for (const auto& glance : glances) {
    text << std::fixed << std::setprecision(2) << glance.at << " s " << glance.state << " " << glance.relText << "\n";
  }
  return text.str();
}

// Alpha chosen in the music and played on this computer.
class SongHereTest : public peertest::RendererPageTest {
 protected:
  void playAlphaHere() {
    clickSteps(layout().toTheMusic);
    if (HasFatalFailure()) return;
    const size_t started = app().logText().size();
    clickSteps({layout().alphaRow, layout().playTo, layout().thisComputerRow});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({"stateChanged: playing"}, peerlimits::kPlaying, started))
        << "nothing plays here; log:\n"
        << app().logText();
  }
};

class StartPositionPeerTest : public SongHereTest {};

// Alpha plays on this computer for a minute, then goes to the TV through the play-to sheet. From
// the TV's first PLAYING of the song on, every glance that finds it playing finds it at the place
// the program sought (where the song was here), never in the song's first seconds. gmediarender
// says PLAYING as soon as Play is answered and reads 0:00:00 until a seek lands, and loses a seek
// that comes within its first moments after Play: a glance in those moments may read 0:00:00
// (nothing of the song has played yet), and while the program holds it paused for the seek it reads
// PAUSED_PLAYBACK; none finds it playing at a running time short of the place.
TEST_P(StartPositionPeerTest, ASongMovedToTheTvStartsWhereItWas) {
  startSession();
  if (HasFatalFailure() || IsSkipped()) return;
  playAlphaHere();
  if (HasFatalFailure()) return;
  // The song's own time here: it plays on by itself.
  std::this_thread::sleep_for(kPlayedHere);
  save("playing-here");

  clickSteps({layout().playTo});
  if (HasFatalFailure()) return;
  const size_t moved = app().logText().size();
  TvWatcher watcher(session_.network(), tvService().location, peerlimits::kPlaying);
  clickSteps({layout().rendererRow});
  if (HasFatalFailure()) return;
  const std::string served = servedPrefix();
  const auto playing = waitUntilPlaying("Alpha", served);
  ASSERT_EQ(playing.state, "PLAYING") << "log:\n" << app().logText();
  ASSERT_TRUE(app().waitForLogLine({kSeekTo, kTvName}, peerlimits::kState, moved)) << "the TV was not sought; log:\n"
                                                                                   << app().logText();
  std::this_thread::sleep_for(kWatchedAfterPlaying);
  watcher.stop();
  save("playing-on-the-tv");
  ASSERT_TRUE(watcher.ready()) << "the TV's description names no AVTransport control URL";

  const auto lines = linesSince(moved, {kSeekTo, kTvName});
  ASSERT_FALSE(lines.empty());
  const double target = std::strtod(lines.front().c_str() + lines.front().find(kSeekTo) + 8, nullptr);
  EXPECT_GE(target, 50) << "the song had played a minute here: " << lines.front();

  const auto glances = watcher.glances();
  size_t first = 0;
  while (first < glances.size() && !(glances[first].state == "PLAYING" && glances[first].track.rfind(served, 0) == 0))
    ++first;
  ASSERT_LT(first, glances.size()) << "the watcher never saw the song play:\n" << describe(glances);
  std::optional<double> there;
  std::optional<size_t> shortGlance;
  int beforeTheSeek = 0;
  for (size_t i = first; i < glances.size(); ++i) {
    const auto& glance = glances[i];
    if (glance.state != "PLAYING" || !glance.relTime) continue;
    if (*glance.relTime >= target - kLandsEarly) {
      if (!there) there = glance.at - glances[first].at;
    } else if (!there && *glance.relTime == 0) {
      // 0:00:00 before the seek landed: nothing of the song has been played yet.
      ++beforeTheSeek;
    } else if (!shortGlance) {
      shortGlance = i;
    }
  }
  EXPECT_FALSE(shortGlance) << "at " << glances[shortGlance.value_or(first)].at - glances[first].at
                            << " s after its first PLAYING the TV plays at "
                            << glances[shortGlance.value_or(first)].relText << ", not at " << target << " s; the TV:\n"
                            << describe(glances) << "log:\n"
                            << app().logText().substr(moved);
  EXPECT_TRUE(there) << "the TV never played at " << target << " s:\n" << describe(glances);
  RecordProperty("glances_at_0_before_the_seek", beforeTheSeek);
  if (there) RecordProperty("seconds_from_playing_to_the_place", std::to_string(*there));
  // What the TV did around its start, and what the program sent it, for the record.
  const size_t from = first > 0 ? first - 1 : 0;
  std::cout << "The TV from just before its first PLAYING:\n"
            << describe(std::vector<Glance>(glances.begin() + static_cast<long>(from),
                                            glances.begin() + static_cast<long>(std::min(glances.size(), first + 8))));
  for (const char* said : {"postAction Play request", "postAction Pause request", "postAction Seek request", " is at ",
                           kSeekTo, "plays on after"}) {
    for (const auto& line : linesSince(moved, {said})) std::cout << line << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StartPositionPeerTest, ::testing::Values(&peertest::kPhonePage),
                         [](const auto& info) { return std::string(info.param->name); });

// A TV of our own with the manners of other TVs (tests/peers/ScriptedTvMain.cpp): it plays by its
// clock and keeps its own account of what it was asked and what it played.
struct TvManners {
  const char* name;
  std::vector<std::string> flags;
  // How long it buffers after Play, and how long a seek takes to land (or to buffer after it).
  double buffering;
  double seekLag;
};

const TvManners kLateTv{
    "seeks_land_late", {"--buffer-after-play", "1.5", "--seek-lag", "1.2", "--loses-seeks-while-busy"}, 1.5, 1.2};
const TvManners kBusyTv{
    "refuses_while_buffering",
    {"--buffer-after-play", "1.5", "--buffer-after-seek", "1", "--refuses-while-busy", "--rel-time-only"},
    1.5,
    1.0};

// What the scripted TV's report says.
std::map<std::string, double> readReport(const std::filesystem::path& file) {
  std::map<std::string, double> values;
  std::ifstream in(file);
  std::string key;
  double value = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    if (fields >> key >> value) values[key] = value;
  }
  return values;
}

// Alpha plays on this computer for a minute, then goes to a TV that buffers, lands seeks late or
// refuses them while busy: it plays at its place within its buffering, one seek's lag and a second
// of its first Play, after at most three Seeks, and no more than a second of the song's start is
// played. Judged by the TV's own account.
class StartOnOtherTvsPeerTest : public SongHereTest {
 protected:
  void moveASongTo(const TvManners& manners);
};

void StartOnOtherTvsPeerTest::moveASongTo(const TvManners& manners) {
  const TvManners* tv = &manners;
  {
    startSession({}, tv->flags);
    if (HasFatalFailure() || IsSkipped()) return;
    playAlphaHere();
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(kPlayedHere);

    clickSteps({layout().playTo});
    if (HasFatalFailure()) return;
    const size_t moved = app().logText().size();
    clickSteps({layout().rendererRow});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(app().waitForLogLine({kSeekTo, kTvName}, peerlimits::kPlaying, moved))
        << "the TV was not sought; log:\n"
        << app().logText();
    // The TV's account once it has played at the place, and on for as long as a start may hold it.
    std::map<std::string, double> report;
    const auto limit = std::chrono::steady_clock::now() + peerlimits::kState;
    while (std::chrono::steady_clock::now() < limit) {
      report = readReport(scriptedTvReport());
      if (report.contains("to_the_place")) break;
      std::this_thread::sleep_for(kWatchEvery);
    }
    std::this_thread::sleep_for(kWatchedAfterPlaying);
    report = readReport(scriptedTvReport());
    save(std::string("playing-on-the-") + tv->name);
    std::ifstream tvLog(tvService().process->logFile());
    const std::string account = "the TV was asked:\n" +
                                std::string(std::istreambuf_iterator<char>(tvLog), std::istreambuf_iterator<char>()) +
                                "log:\n" + app().logText().substr(moved);
    EXPECT_GE(report["target"], 50) << "the song had played a minute here; " << account;
    ASSERT_TRUE(report.contains("to_the_place")) << "the TV never played at its place; " << account;
    EXPECT_LE(report["to_the_place"], tv->buffering + tv->seekLag + 1) << account;
    EXPECT_LE(report["seeks"], 3) << account;
    EXPECT_LE(report["played_short"], 1.0) << account;
    for (const char* key : {"seeks", "paused", "to_the_place", "played_short"}) {
      RecordProperty(std::string(tv->name) + "_" + key, std::to_string(report[key]));
      std::cout << tv->name << " " << key << " " << report[key] << "\n";
    }
  }
}

TEST_P(StartOnOtherTvsPeerTest, ASongMovedToATvThatLandsSeeksLateStartsWhereItWas) {
  moveASongTo(kLateTv);
}

TEST_P(StartOnOtherTvsPeerTest, ASongMovedToATvThatRefusesWhileBufferingStartsWhereItWas) {
  moveASongTo(kBusyTv);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StartOnOtherTvsPeerTest, ::testing::Values(&peertest::kPhonePage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
