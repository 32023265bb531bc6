#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/RunningApp.h"
#include "tests/support/PeerNetwork.h"
#include "tests/support/TestSupport.h"

// The steps that the clicked tests of the real program share: the session (the program on an X
// server of its own in the test network, its window found, the first start's tutorial closed), a
// click that waits for the screen to change and settle, and the run's screenshots. Each wait is
// bounded by the limits of PeerLimits.h and waits for the event the next step needs. Use it from
// the test's thread; failures are the test's own (gtest assertions), a missing peer or tool skips.
namespace peertest {

// A click of the user in the window, and the log line (all its parts) that shows it was taken.
struct Step {
  const char* name;
  int x;
  int y;
  std::vector<std::string> logLine;
};

// The window one run of the program has, the X server's screen around it, and where the first
// start's tutorial card has its "Skip" there.
struct WindowSize {
  std::vector<std::string> arguments;  // the program's, for the window's size
  int width;
  int height;
  int screenWidth;
  int screenHeight;
  Step skipTutorial{};
};

// The sizes each clicked flow runs at: the phone's default window, and a tablet-sized one. The
// screens leave room around them, so that a window that came up larger would show as such, not cut.
inline const WindowSize kPhoneWindow{{},  375, 667,
                                     480, 800, {"skip-tutorial", 187, 583, {"TutorialViewController deinit"}}};
inline const WindowSize kTabletWindow{{"--window-size", "1024x768"},
                                      1024,
                                      768,
                                      1104,
                                      848,
                                      {"skip-tutorial", 512, 683, {"TutorialViewController deinit"}}};

// Where the program's media server hands out files on the peers' side of the test network:
// "http://<the app's address>:<its port>/" (a failure is added when the port cannot be read).
std::string servedPrefix(const RunningApp& app);

// Seconds of the steady clock since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);

// How many times `part` stands in `text`, not overlapping (the one counter the tests share).
using testsupport::countIn;
// The playback screen's log line for a page the user turned to: "the user turned to item N of M".
std::string turnedTo(int item, int of);
// The user's Pictures and Videos folders under `home`: three plain photos (red, green, blue) of
// `photoSize` ("WxH") and two videos (clip0.mp4, clip1.mp4) of `videoSize` and `videoSeconds`.
// Failures are the test's own; true when all were made.
bool fillPicturesAndVideos(const std::filesystem::path& home, const std::string& photoSize,
                           const std::string& videoSize, int videoSeconds);

// Home → the library → its tab line → "Music": the list of songs, in the order of their titles.
inline const std::vector<Step> kPhoneToTheMusic{{"library", 185, 255, {"GAScreen.localLibrary"}},
                                                {"tab-line", 76, 64, {}},
                                                {"music-tab", 93, 152, {"the list of music shows"}}};
inline const std::vector<Step> kTabletToTheMusic{{"library", 512, 326, {"GAScreen.localLibrary"}},
                                                 {"tab-line", 76, 64, {}},
                                                 {"music-tab", 93, 152, {"the list of music shows"}}};
// Home → the library → its tab line → "Videos" → the first video's tile: its page.
inline const std::vector<Step> kPhoneToTheVideo{{"library", 185, 255, {"GAScreen.localLibrary"}},
                                                {"tab-line", 76, 64, {}},
                                                {"videos-tab", 93, 116, {"the grid of videos shows"}},
                                                {"video-tile", 61, 221, {"GAScreen.video"}}};
inline const std::vector<Step> kTabletToTheVideo{{"library", 512, 326, {"GAScreen.localLibrary"}},
                                                 {"tab-line", 76, 64, {}},
                                                 {"videos-tab", 93, 109, {"the grid of videos shows"}},
                                                 {"video-tile", 52, 212, {"GAScreen.video"}}};
// Home → the library (its photos show first) → the first photo's tile: its page.
inline const std::vector<Step> kPhoneToThePhoto{{"library", 185, 255, {"GAScreen.localLibrary"}},
                                                {"photo-tile", 62, 221, {"GAScreen.photo"}}};
inline const std::vector<Step> kTabletToThePhoto{{"library", 512, 326, {"GAScreen.localLibrary"}},
                                                 {"photo-tile", 52, 212, {"GAScreen.photo"}}};
// From a photo's page back to the library's videos and the first video's page. On a tablet the
// library is a column beside the page until an item opens; the column's button brings it back.
inline const std::vector<Step> kPhonePhotoToTheVideo{{"back", 14, 20, {}},
                                                     {"tab-line", 76, 64, {}},
                                                     {"videos-tab", 93, 116, {"the grid of videos shows"}},
                                                     {"video-tile", 61, 221, {"GAScreen.video"}}};
inline const std::vector<Step> kTabletPhotoToTheVideo{{"column", 28, 21, {}},
                                                      {"tab-line", 76, 64, {}},
                                                      {"videos-tab", 93, 109, {"the grid of videos shows"}},
                                                      {"video-tile", 52, 212, {"GAScreen.video"}}};
// The parts of a playback page that keep changing by themselves: the activity indicator in the
// page's middle and the control bar's row (the running position). A step's screen has settled when
// the rest has.
inline const std::vector<Region> kPhonePageChanging{{40, 284, 298, 102}, {0, 578, 375, 44}};
inline const std::vector<Region> kTabletPageChanging{{362, 332, 300, 104}, {0, 680, 1024, 44}};

class ClickedSession {
 public:
  // `shots`: the folder, below the working folder, of the screenshots, a folder of its own per test.
  explicit ClickedSession(std::string shots) : shots_(std::move(shots)) {}

  // The test network with `peers` peer namespaces; skips (GTEST_SKIP) when the peers, the X tools or
  // the `tools` the test needs besides (a peer's program) cannot run: the caller looks at IsSkipped().
  void prepare(int peers = 1, const std::vector<std::string>& tools = {});
  testsupport::PeerNetwork& network() { return *network_; }
  std::filesystem::path home() const { return network_->workDir() / "home"; }

  // Starts the program on an X server of its own and finds its window. `changing`: the window's
  // parts that keep changing by themselves, left out when a click's screen is judged settled;
  // `environment`: the program's further "NAME=value" entries.
  void launch(const WindowSize& size, std::vector<Region> changing, const std::vector<std::string>& environment = {});
  // The first start's tutorial card shows, and a click on `skip` closes it. Its web page gives the
  // window a new native surface once it shows, under a new id: the window is found again until the
  // click lands.
  void skipTutorial(const Step& skip);
  // The same card closed by a key pressed in the window (`logLine` says it closed); a key that went
  // to a window the page just replaced is pressed again after `each`.
  void skipTutorialWithKey(const std::string& key, const std::vector<std::string>& logLine,
                           std::chrono::milliseconds each);

  // The window was resized by the test itself: it is looked for at this size from now on.
  void resizedTo(int width, int height);
  // Resizes the window as a user drags it, parks the pointer outside it and waits until the screen
  // changed and settled at the new size.
  void resize(int width, int height, const std::string& shot);
  // The pointer to the screen's last corner, outside every window (the X server draws the pointer
  // into the pixels).
  void parkPointer();

  // Clicks, waits until the screen changed and settled (the changing parts left out, and the
  // program's own word that it did) and for the step's log line. A click whose screen keeps moving
  // (`screenChanges` false: a progress bar, a running position) waits for its log line alone.
  void clickStep(const Step& step, bool screenChanges = true);
  void clickSteps(const std::vector<Step>& steps);
  // Presses `key` in the window and waits, as a click's step does, until the screen changed and
  // settled.
  void pressKey(const std::string& key, const std::string& shot);

  // The screen as it is now, numbered in the order of the run, in the test's folder (emptied by the
  // run's first screen).
  std::filesystem::path save(const std::string& name);

  // The session ends as a user's does: the program quits, and cleanly. For TearDown.
  void end();
  // The X server ends under the program, as when the user's session ends; the program stays.
  void closeScreen() { screen_.reset(); }

  bool running() const { return app_ && app_->started(); }
  RunningApp& app() { return *app_; }
  const RunningApp& app() const { return *app_; }
  VirtualScreen& screen() { return *screen_; }
  const std::string& window() const { return *window_; }
  const std::vector<Region>& changing() const { return changing_; }

 private:
  std::string shots_;
  WindowSize size_{};
  std::vector<Region> changing_;
  std::unique_ptr<testsupport::PeerNetwork> network_;
  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<RunningApp> app_;
  std::optional<std::string> window_;
  int shotCount_ = 0;
};

}  // namespace peertest
