#include "platform/foundation/Uuid.h"
#include "tests/peers/PeerSteps.h"
#include "tests/peers/RendererPageTest.h"
#include "tests/peers/RendererProbe.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PeerLimits.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// A WebP photo, the only picture in the user's Pictures, clicked as a user would on the real
// program: its tile and its page show the picture, and sent to a TV (gmediarender) the TV fetches
// a JPEG of it soon after the choice, the time a TV gives a photo, or the page says why not.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::Region;

constexpr auto kLook = 200ms;
// What a user waits for a photo on the TV before taking it for lost.
constexpr auto kSentWithin = 10s;
// testsrc's bars and gradient; a tile or page still waiting for its picture is one or two colours.
constexpr size_t kPictureColours = 6;
constexpr int kPhotoWidth = 1200;
constexpr int kPhotoHeight = 900;

struct Places {
  Region tile;
  Region page;
};

const Places& placesFor(const peertest::PageLayout& layout) {
  static const Places phone{{31, 191, 60, 60}, {90, 250, 200, 150}};
  static const Places tablet{{22, 182, 60, 60}, {360, 280, 300, 200}};
  return layout.window.width == peertest::kPhoneWindow.width ? phone : tablet;
}

size_t coloursIn(const std::string& rgb) {
  std::set<std::tuple<char, char, char>> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) seen.emplace(rgb[i], rgb[i + 1], rgb[i + 2]);
  return seen.size();
}

class WebpPhotoPeerTest : public ::testing::TestWithParam<const peertest::PageLayout*> {
 protected:
  const peertest::PageLayout& layout() const { return *GetParam(); }

  void TearDown() override { session_.end(); }

  peertest::RunningApp& app() { return session_.app(); }

  // The program with the WebP in Pictures and the TV on its network, found.
  void start() {
    session_.prepare(1);
    if (IsSkipped()) return;
    const fs::path pictures = session_.home() / "Pictures";
    fs::create_directories(pictures);
    ASSERT_TRUE(testsupport::runFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight),
         "-frames:v", "1", "-c:v", "libwebp", (pictures / "harbour.webp").string()}));
    peertest::storeDefaults(session_.home(), R"({"NoShowTutorial": true, "Transcoding": "Off"})");
    session_.launch(layout().window, layout().changing);
    if (HasFatalFailure()) return;
    tv_ = session_.network().startRenderer(peertest::kTvName, foundation::makeUuid());
    ASSERT_TRUE(tv_.ready) << "gmediarender did not start";
    probe_ = std::make_unique<peertest::RendererProbe>(session_.network(), tv_.location);
    ASSERT_TRUE(probe_->ready()) << "no AVTransport control URL in " << tv_.location;
    ASSERT_TRUE(app().waitForLogLine({"device added", peertest::kTvName}, peerlimits::kFound))
        << "the TV was not found";
  }

  // Polls `part` of the window until it shows at least kPictureColours colours.
  bool waitForPicture(const Region& part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto pixels = session_.screen().region(session_.window(), part);
      if (pixels && coloursIn(*pixels) >= kPictureColours) return true;
      std::this_thread::sleep_for(kLook);
    }
    return false;
  }

  // What ffprobe, run on the TV's side of the network, reads of `url`: "codec,width,height".
  std::string probeFromTheTv(const std::string& url) {
    auto probe = session_.network().runInPeer({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width,height", "-of", "csv=p=0", url});
    if (!probe || !probe->waitForExit(peerlimits::kAnswer)) return "(ffprobe did not end)";
    auto text = testsupport::readFile(probe->logFile());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  peertest::ClickedSession session_{"webp-photo-run"};
  testsupport::PeerService tv_;
  std::unique_ptr<peertest::RendererProbe> probe_;
};

TEST_P(WebpPhotoPeerTest, ItsTileAndPageShowItAndTheTvGetsIt) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  const Places& places = placesFor(layout());
  const auto& toThePhoto =
      layout().window.width == peertest::kPhoneWindow.width ? peertest::kPhoneToThePhoto : peertest::kTabletToThePhoto;

  session_.clickStep(toThePhoto.front());
  if (HasFatalFailure()) return;
  const bool tileShown = waitForPicture(places.tile, peerlimits::kScreen);
  const auto tileShot = session_.save("tile");
  EXPECT_TRUE(tileShown) << "the tile never showed the picture; see " << tileShot << "; log:\n" << app().logText();

  session_.clickStep(toThePhoto.back());
  if (HasFatalFailure()) return;
  const bool pageShown = waitForPicture(places.page, peerlimits::kScreen);
  const auto pageShot = session_.save("page");
  ASSERT_TRUE(pageShown) << "the page never showed the picture; see " << pageShot << "; log:\n" << app().logText();
  EXPECT_EQ(app().logText().find("cannot decode a picture"), std::string::npos) << app().logText();

  const size_t mark = app().logText().size();
  session_.clickStep(layout().playTo);
  if (HasFatalFailure()) return;
  session_.clickStep(layout().rendererRow, false);
  if (HasFatalFailure()) return;
  const auto chosen = std::chrono::steady_clock::now();
  // Fetched by the TV, or the page saying why it was not: either within the time, never the start's
  // banner alone.
  const bool ended = app().waitForLogLine({"HTTP REQUEST GET"}, kSentWithin, mark) ||
                     app().logText().find("cannot be read", mark) != std::string::npos;
  const double seconds = peertest::secondsSince(chosen);
  session_.save("sent");
  ASSERT_TRUE(ended) << "neither sent nor said within " << kSentWithin.count() << " s; log:\n"
                     << app().logText().substr(mark);
  EXPECT_LE(seconds, double(kSentWithin.count()));

  // A WebP decodes here: the TV was sent it, as a JPEG of the photo (fitted to the TV resolution
  // of the settings).
  // gmediarender shows a picture as a stream that ends at once: it may have forgotten the URL by the
  // time it is asked, so the URL is the one the program sent, and the TV's own GET of it counts.
  const std::string prefix = peertest::servedPrefix(app());
  const std::string log = app().logText().substr(mark);
  const size_t sentAt = log.find("setAVTransportURI '" + prefix);
  ASSERT_NE(sentAt, std::string::npos) << "no URL of this computer was sent; log:\n" << log;
  const size_t urlAt = log.find(prefix, sentAt);
  const std::string url = log.substr(urlAt, log.find('\'', urlAt) - urlAt);
  EXPECT_TRUE(app().waitForLogLine({"HTTP REQUEST GET : /" + url.substr(prefix.size())}, peerlimits::kState, mark))
      << "the TV never fetched " << url;
  const std::string probed = probeFromTheTv(url);
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(probed.c_str(), "mjpeg,%d,%d", &width, &height), 2) << probed;
  EXPECT_NEAR(double(width) / height, double(kPhotoWidth) / kPhotoHeight, 0.01) << probed;
  EXPECT_EQ(app().logText().find("HTTP RESPONSE 404", mark), std::string::npos) << app().logText().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WebpPhotoPeerTest, ::testing::Values(&peertest::kPhonePage, &peertest::kTabletPage),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
