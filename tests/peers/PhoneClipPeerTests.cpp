#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A phone clip as phones record upright videos (stored landscape, with a quarter turn for display)
// in the user's Videos, sent to the TV (gmediarender) with "Transcoding" on Auto, clicked as a user
// would on the real program: the program converts it, as a TV may ignore the turn, and what the TV
// fetches is the upright picture with no turn of its own. Judged by the TV's own answer and by the
// file it fetched, read with ffprobe from the TV's side of the network.

namespace {

namespace fs = std::filesystem;
using peertest::RendererProbe;
using peertest::Step;
using peertest::Transport;

constexpr const char* kTvName = "Test TV";
constexpr int kVideoSeconds = 20;

struct Layout {
  const char* name;
  peertest::WindowSize window;
  // Home → the library → its tab line → "Videos" → the video's tile.
  std::vector<Step> toTheVideo;
  Step playTo;
  Step rendererRow;
  std::vector<peertest::Region> changing;
};

const Layout kPhone{"phone",
                    peertest::kPhoneWindow,
                    peertest::kPhoneToTheVideo,
                    {"play-to", 338, 638, {}},
                    {"renderer-row", 187, 564, {}},
                    peertest::kPhonePageChanging};

const Layout kTablet{"tablet",
                     peertest::kTabletWindow,
                     peertest::kTabletToTheVideo,
                     {"play-to", 902, 746, {}},
                     {"renderer-row", 863, 694, {}},
                     peertest::kTabletPageChanging};

// ffprobe's "flat" lines ("streams.stream.0.width=180") as a table.
std::map<std::string, std::string> flatValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, equals)] = value;
  }
  return values;
}

class PhoneClipPeerTest : public ::testing::TestWithParam<const Layout*> {
 protected:
  const Layout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  peertest::RunningApp& app() { return session_.app(); }

  // What ffprobe reads of `url`, run on the TV's side of the network as the TV fetches it.
  std::map<std::string, std::string> probeAtTheTv(const std::string& url) {
    auto probe = session_.network().runInPeer(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,width,height,pix_fmt:stream_side_data=rotation", "-of", "flat", url});
    if (!probe) return {};
    EXPECT_TRUE(probe->waitForExit(peerlimits::kAnswer)) << "ffprobe did not end";
    return flatValues(testsupport::readFile(probe->logFile()));
  }

  // The status line and headers (lower-case names) `method` gets at `url` from the TV's side, the
  // body dropped.
  std::map<std::string, std::string> headersAtTheTv(const std::string& method, const std::string& url) {
    auto curl = session_.network().runInPeer(
        {"curl", "-s", "-o", "/dev/null", "-D", "-", "-X", method, method == "HEAD" ? "-I" : "-s", url});
    if (!curl) return {};
    EXPECT_TRUE(curl->waitForExit(peerlimits::kAnswer)) << "curl did not end";
    std::map<std::string, std::string> headers;
    std::istringstream lines(testsupport::readFile(curl->logFile()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (line.starts_with("HTTP/")) {
        headers["status"] = line;
      } else if (colon != std::string::npos) {
        auto name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
    }
    return headers;
  }

  // The first picture the TV would show of `url`, made small and grey (kSmallWidth x kSmallHeight,
  // one byte a pixel); empty when it could not be read.
  static constexpr int kSmallWidth = 72;
  static constexpr int kSmallHeight = 40;
  std::string firstPictureAtTheTv(const std::string& url) {
    const auto file = session_.network().workDir() / "first-picture.gray";
    auto grab = session_.network().runInPeer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-frames:v", "1",
                                              "-s", std::to_string(kSmallWidth) + "x" + std::to_string(kSmallHeight),
                                              "-pix_fmt", "gray", "-f", "rawvideo", file.string()});
    if (!grab) return {};
    EXPECT_TRUE(grab->waitForExit(peerlimits::kAnswer)) << "ffmpeg did not end";
    return testsupport::readFile(file);
  }

  peertest::ClickedSession session_{"phone-clip"};
  std::unique_ptr<RendererProbe> probe_;
};

TEST_P(PhoneClipPeerTest, APhoneClipOnItsSideArrivesUprightUnderAuto) {
  session_.prepare(1, {"ffprobe", "ffmpeg", "curl"});
  if (IsSkipped()) return;
  const fs::path home = session_.home();
  const fs::path stored = session_.network().workDir() / "stored.mp4";
  const fs::path video = home / "Videos" / "phone.mp4";
  fs::create_directories(video.parent_path());
  // 1280x720 stored, shown 720x1280: a quarter turn in its matrix, as a phone writes it; taller
  // than the Low quality's frame, so it is fitted into it (a smaller clip would keep its own size).
  ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine",
                                      "-t", std::to_string(kVideoSeconds), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                      "-c:a", "aac", stored.string()}));
  ASSERT_TRUE(
      testsupport::runFfmpeg({"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", video.string()}));
  peertest::storeDefaults(home, R"({"NoShowTutorial": true, "Transcoding": "Auto", "VideoQuality": "Low"})");

  session_.launch(layout().window, layout().changing);
  if (HasFatalFailure()) return;
  const auto tv = session_.network().startRenderer(kTvName, foundation::makeUuid());
  ASSERT_TRUE(tv.ready) << "gmediarender did not start";
  probe_ = std::make_unique<RendererProbe>(session_.network(), tv.location);
  ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << tv.location;
  ASSERT_TRUE(app().waitForLogLine({"device added", kTvName}, peerlimits::kFound)) << "the TV was not found";

  session_.clickSteps(layout().toTheVideo);
  if (HasFatalFailure()) return;
  session_.clickSteps({layout().playTo, layout().rendererRow});
  if (HasFatalFailure()) return;
  const std::string served = peertest::servedPrefix(app());
  const auto playing = probe_->waitUntil(
      [&](const Transport& now) {
        return now.state == "PLAYING" && now.uri.rfind(served, 0) == 0 &&
               now.metadata.find("phone.mp4") != std::string::npos;
      },
      peerlimits::kConverted);
  session_.save("on-the-tv");
  ASSERT_EQ(playing.state, "PLAYING") << "log:\n" << app().logText();
  EXPECT_TRUE(app().waitForLogLine({"is converted for the TV: turned"}, peerlimits::kAnswer))
      << "Auto did not convert the turned clip; log:\n"
      << app().logText();

  const auto fetched = probeAtTheTv(playing.uri);
  ASSERT_FALSE(fetched.empty()) << "ffprobe read nothing at " << playing.uri;
  SCOPED_TRACE(::testing::PrintToString(fetched));
  EXPECT_EQ(fetched.count("streams.stream.0.side_data_list.side_data.0.rotation"), 0u) << "a turn is left in it";
  EXPECT_EQ(fetched.at("streams.stream.0.codec_type"), "video");
  EXPECT_EQ(fetched.at("streams.stream.0.codec_name"), "h264");
  EXPECT_EQ(fetched.at("streams.stream.0.pix_fmt"), "yuv420p");
  // The Low quality's frame: the upright picture stands in it between side bars.
  EXPECT_EQ(fetched.at("streams.stream.0.width"), "720");
  EXPECT_EQ(fetched.at("streams.stream.0.height"), "406");

  // Upright: a picture 720 wide and 1280 high fills 228 of the 720 columns, black bars beside it;
  // sent on its side it would fill the whole frame.
  const auto picture = firstPictureAtTheTv(playing.uri);
  ASSERT_EQ(picture.size(), size_t(kSmallWidth) * kSmallHeight) << "no picture read at " << playing.uri;
  auto meanOfColumns = [&](int from, int to) {
    double sum = 0;
    for (int y = 0; y < kSmallHeight; ++y) {
      for (int x = from; x < to; ++x) sum += static_cast<unsigned char>(picture[size_t(y) * kSmallWidth + x]);
    }
    return sum / ((to - from) * kSmallHeight);
  };
  EXPECT_LT(meanOfColumns(0, 20), 24) << "no bar on the left";
  EXPECT_LT(meanOfColumns(kSmallWidth - 20, kSmallWidth), 24) << "no bar on the right";
  EXPECT_GT(meanOfColumns(28, kSmallWidth - 28), 48) << "no picture in the middle";

  // A TV that sizes the file with HEAD first learns what GET then sends.
  auto head = headersAtTheTv("HEAD", playing.uri);
  auto get = headersAtTheTv("GET", playing.uri);
  head.erase("date");
  get.erase("date");
  EXPECT_EQ(head, get);
  EXPECT_TRUE(head.contains("content-length")) << ::testing::PrintToString(head);
  EXPECT_EQ(head["content-type"], "video/mp4");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhoneClipPeerTest, ::testing::Values(&kPhone, &kTablet),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
