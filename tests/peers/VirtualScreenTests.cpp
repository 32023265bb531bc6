#include "platform/graphics/Image.h"
#include "tests/peers/RunningApp.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PeerLimits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using peertest::Region;
using ::testing::HasSubstr;
using testsupport::PeerNetwork;

constexpr int kScreenWidth = 200;
constexpr int kScreenHeight = 100;
// A part redrawn in another colour every few hundredths of a second, as a turning activity
// indicator is, and a part that changes only when the test asks.
constexpr Region kTicking{10, 10, 40, 40};
constexpr Region kStill{100, 10, 40, 40};
constexpr auto kTick = 30ms;
constexpr auto kSettle = 300ms;
// How long a change that must not come, or a settling that must not happen, is watched for.
constexpr auto kLimit = 2s;
constexpr auto kDrawLimit = 60s;
constexpr unsigned long kRed = 0xff0000;
constexpr unsigned long kBlue = 0x0000ff;

// An X client in the app namespace (where the screen's socket is) with a window over the whole
// screen: it keeps redrawing kTicking and fills kStill with the colour it is given.
class DrawingClient {
 public:
  DrawingClient(PeerNetwork& network, const std::string& display)
      : thread_(network.appNamespace(), [this, display] { draw(display); }) {}
  ~DrawingClient() {
    stopping_ = true;
    thread_.join();
  }

  // Waits until the window shows and ticks; false when it did not.
  bool waitUntilShown() {
    const auto deadline = Clock::now() + peerlimits::kWindow;
    while (ticks_ < 3 && !failed_ && Clock::now() < deadline) std::this_thread::sleep_for(kTick);
    return ticks_ >= 3;
  }
  void fillStillPart(unsigned long colour) { stillColour_ = colour; }
  unsigned long window() const { return window_; }

 private:
  void draw(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) {
      failed_ = true;
      return;
    }
    const int screen = DefaultScreen(connection);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager: placed and shown as asked
    attributes.background_pixel = WhitePixel(connection, screen);
    const Window window =
        XCreateWindow(connection, RootWindow(connection, screen), 0, 0, kScreenWidth, kScreenHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(connection, window);
    const GC gc = XCreateGC(connection, window, 0, nullptr);
    window_ = window;
    unsigned long drawn = 0xffffff;
    const auto end = Clock::now() + kDrawLimit;
    for (unsigned long tick = 0; !stopping_ && Clock::now() < end; ++tick) {
      XSetForeground(connection, gc, (tick * 0x2468ac) & 0xffffff);
      XFillRectangle(connection, window, gc, kTicking.x, kTicking.y, kTicking.width, kTicking.height);
      if (const unsigned long wanted = stillColour_; wanted != drawn) {
        XSetForeground(connection, gc, wanted);
        XFillRectangle(connection, window, gc, kStill.x, kStill.y, kStill.width, kStill.height);
        drawn = wanted;
      }
      XSync(connection, False);
      ++ticks_;
      std::this_thread::sleep_for(kTick);
    }
    XFreeGC(connection, gc);
    XDestroyWindow(connection, window);
    XCloseDisplay(connection);
  }

  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> ticks_{0};
  std::atomic<unsigned long> stillColour_{0xffffff};
  std::atomic<unsigned long> window_{0};
  peertest::NamespaceThread thread_;
};

// A screen where one part never stops changing: it has settled once the rest has, when that part
// is left out; left in, it never settles; and a change only there is no change. The saved picture
// and a part's pixels carry the colours drawn.
TEST(VirtualScreenTest, SettlesOutsideThePartsLeftOutAndKeepsTheColours) {
  PeerNetwork network;
  if (!network.available()) GTEST_SKIP() << network.unavailableReason();
  if (testsupport::findProgram("Xvfb").empty()) GTEST_SKIP() << "needs Xvfb";
  peertest::VirtualScreen screen(network, kScreenWidth, kScreenHeight);
  ASSERT_EQ(screen.error(), "");
  DrawingClient client(network, screen.display());
  ASSERT_TRUE(client.waitUntilShown()) << "the client's window did not show on " << screen.display();

  auto wait = screen.waitForChange(screen.pixels(), kSettle, kLimit, {kTicking});
  EXPECT_FALSE(wait);
  EXPECT_EQ(wait.failure, "the screen did not change");

  std::string before = screen.pixels();
  client.fillStillPart(kRed);
  wait = screen.waitForChange(before, kSettle, peerlimits::kScreen, {kTicking});
  EXPECT_TRUE(wait) << wait.failure;

  before = screen.pixels();
  client.fillStillPart(kBlue);
  wait = screen.waitForChange(before, kSettle, kLimit);
  EXPECT_FALSE(wait);
  EXPECT_THAT(wait.failure, HasSubstr("the screen did not settle"));
  EXPECT_THAT(wait.failure, HasSubstr("40x40 at 10,10")) << "the last change is the ticking part";

  const testsupport::TempDir folder;
  const auto png = folder / "screen.png";
  ASSERT_TRUE(screen.save(png));
  const auto image = graphics::Image::load(png);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelSize().width, kScreenWidth);
  const auto rgba = image->rgbaData();
  const size_t at = (static_cast<size_t>(kStill.y + 1) * kScreenWidth + kStill.x + 1) * 4;
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

  const auto part = screen.region(std::to_string(client.window()), {kStill.x, kStill.y, 2, 1});
  EXPECT_EQ(part, std::string("\x00\x00\xff\x00\x00\xff", 6));
}

}  // namespace
